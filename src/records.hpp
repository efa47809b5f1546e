// The records the page and the shell exchange: argument records (decoded from JSON values) and
// result records (encoded as compact JSON text).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sys/error.hpp>

#include "json.hpp"

namespace tolvane {

// ---- argument records ----

struct WriteFileArgs {
    std::string vault_path;
    std::string rel_path;
    std::string content;
};

struct DeleteFileArgs {
    std::string vault_path;
    std::string rel_path;
};

struct PullArgs {
    std::string vault_path;
    std::optional<std::int64_t> last_sync_at;
};

struct PushChange {
    std::string rel_path;
    std::optional<std::string> content;
    std::optional<std::string> base_hash;
};

struct PushArgs {
    std::string vault_path;
    std::vector<PushChange> changes;
};

struct WatchStartArgs {
    std::string vault_path;
    std::vector<std::string> ignore_patterns;
};

struct WatchStopArgs {
    std::string watcher_id;
};

// A decoding failure carries exactly one message ("missing field `relPath`", ...).
template <class T>
using Decoded = sys::Result<T, std::string>;

// Decodes a T from a parsed value. Given the value as an rvalue (the caller gives it up), its
// strings and lists are moved into the record rather than copied: a large note's content then
// passes from the parsed call into the record without a copy.
template <class T>
struct Decoder {
    Decoded<T> operator()(const json::Value& value) const;
    Decoded<T> operator()(json::Value&& value) const;
};

inline constexpr Decoder<WriteFileArgs> decode_write_file_args{};
inline constexpr Decoder<DeleteFileArgs> decode_delete_file_args{};
inline constexpr Decoder<PullArgs> decode_pull_args{};
inline constexpr Decoder<PushArgs> decode_push_args{};
inline constexpr Decoder<WatchStartArgs> decode_watch_start_args{};
inline constexpr Decoder<WatchStopArgs> decode_watch_stop_args{};

// The text rule on its own (for the plain arguments "vaultPath" and "relPath"): the string, or
// "invalid type: <description>, expected a string".
inline constexpr Decoder<std::string> decode_text{};

// ---- result records ----

struct FileEntry {
    std::string path;
    std::int64_t mtime_ms = 0;
    std::uint64_t size_bytes = 0;
    std::string content_hash;
};

struct ListFilesResult {
    std::vector<FileEntry> files;
};

struct ReadFileResult {
    std::string content;
    std::int64_t mtime_ms = 0;
    std::string content_hash;
};

struct WriteFileResult {
    std::int64_t mtime_ms = 0;
    std::string content_hash;
};

struct ChooseVaultResult {
    std::optional<std::string> vault_path;
};

struct WatchStartResult {
    std::string watcher_id;
};

struct PullChanged {
    std::string rel_path;
    std::int64_t mtime_ms = 0;
    std::string content_hash;
    std::uint64_t size_bytes = 0;
    bool oversized = false;
};

struct PullResult {
    std::vector<PullChanged> changed;
    std::vector<std::string> deleted;
};

struct Conflict {
    std::string rel_path;
    std::string local_hash;
    std::string remote_hash;
    std::optional<std::string> base_hash;
};

struct PushResult {
    bool ok = true;
    std::vector<Conflict> conflicts;
};

struct WatchEvent {
    std::string watcher_id;
    std::string kind;  // "change" or "delete"
    std::string rel_path;
    std::int64_t mtime_ms = 0;
    std::optional<std::string> content_hash;
};

// Compact JSON, fields in declaration order, every field present. Never fails.
std::string encode(const ListFilesResult& r);
std::string encode(const ReadFileResult& r);
std::string encode(const WriteFileResult& r);
std::string encode(const ChooseVaultResult& r);
std::string encode(const WatchStartResult& r);
std::string encode(const PullResult& r);
std::string encode(const PushResult& r);
std::string encode(const WatchEvent& r);

}  // namespace tolvane
