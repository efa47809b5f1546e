// The record tables: for each argument record its fields (decoded by src/record_decoder.hpp),
// and for each result record how it is written as JSON.
#include "records.hpp"

#include <string_view>

#include "json_writer.hpp"
#include "record_decoder.hpp"

namespace tolvane {

namespace decoding {

template <>
struct Schema<WriteFileArgs> {
    static constexpr Field<WriteFileArgs> fields[] = {
        {"vaultPath", into<&WriteFileArgs::vault_path>},
        {"relPath", into<&WriteFileArgs::rel_path>},
        {"content", into<&WriteFileArgs::content>},
    };
    static constexpr std::string_view name = "struct WriteFileArgs";
    static constexpr std::string_view length_text = "struct WriteFileArgs with 3 elements";
};

template <>
struct Schema<DeleteFileArgs> {
    static constexpr Field<DeleteFileArgs> fields[] = {
        {"vaultPath", into<&DeleteFileArgs::vault_path>},
        {"relPath", into<&DeleteFileArgs::rel_path>},
    };
    static constexpr std::string_view name = "struct DeleteFileArgs";
    static constexpr std::string_view length_text = "struct DeleteFileArgs with 2 elements";
};

template <>
struct Schema<PullArgs> {
    static constexpr Field<PullArgs> fields[] = {
        {"vaultPath", into<&PullArgs::vault_path>},
        {"lastSyncAt", into<&PullArgs::last_sync_at>, true},
    };
    static constexpr std::string_view name = "struct PullArgs";
    static constexpr std::string_view length_text = "struct PullArgs with 2 elements";
};

template <>
struct Schema<PushChange> {
    static constexpr Field<PushChange> fields[] = {
        {"relPath", into<&PushChange::rel_path>},
        {"content", into<&PushChange::content>, true},
        {"baseHash", into<&PushChange::base_hash>, true},
    };
    static constexpr std::string_view name = "struct PushChange";
    static constexpr std::string_view length_text = "struct PushChange with 3 elements";
};

template <>
struct Schema<PushArgs> {
    static constexpr Field<PushArgs> fields[] = {
        {"vaultPath", into<&PushArgs::vault_path>},
        {"changes", into<&PushArgs::changes>},
    };
    static constexpr std::string_view name = "struct PushArgs";
    static constexpr std::string_view length_text = "struct PushArgs with 2 elements";
};

template <>
struct Schema<WatchStartArgs> {
    static constexpr Field<WatchStartArgs> fields[] = {
        {"vaultPath", into<&WatchStartArgs::vault_path>},
        {"ignorePatterns", into<&WatchStartArgs::ignore_patterns>, true, true},
    };
    static constexpr std::string_view name = "struct WatchStartArgs";
    static constexpr std::string_view length_text = "struct WatchStartArgs with 2 elements";
};

template <>
struct Schema<WatchStopArgs> {
    static constexpr Field<WatchStopArgs> fields[] = {
        {"watcherId", into<&WatchStopArgs::watcher_id>},
    };
    static constexpr std::string_view name = "struct WatchStopArgs";
    static constexpr std::string_view length_text = "struct WatchStopArgs with 1 element";
};

}  // namespace decoding

template <class T>
Decoded<T> Decoder<T>::operator()(const json::Value& value) const {
    T out{};
    TRY(decoding::decode_into(value, out));
    return out;
}

template <class T>
Decoded<T> Decoder<T>::operator()(json::Value&& value) const {
    T out{};
    TRY(decoding::decode_into(value, out));
    return out;
}

template struct Decoder<WriteFileArgs>;
template struct Decoder<DeleteFileArgs>;
template struct Decoder<PullArgs>;
template struct Decoder<PushArgs>;
template struct Decoder<WatchStartArgs>;
template struct Decoder<WatchStopArgs>;
template struct Decoder<std::string>;

namespace {

using json::Writer;

// The room a large answer leaves behind its text for the bridge's script around it (its head,
// the call's id, its tail and the check's padding).
constexpr std::size_t kAnswerRoom = 512;

void write_file_entry(Writer& w, const FileEntry& e) {
    w.open()
        .text("path", e.path)
        .integer("mtimeMs", e.mtime_ms)
        .integer("sizeBytes", e.size_bytes)
        .text("contentHash", e.content_hash)
        .close();
}

void write_pull_changed(Writer& w, const PullChanged& c) {
    w.open()
        .text("relPath", c.rel_path)
        .integer("mtimeMs", c.mtime_ms)
        .text("contentHash", c.content_hash)
        .integer("sizeBytes", c.size_bytes)
        .boolean("oversized", c.oversized)
        .close();
}

void write_conflict(Writer& w, const Conflict& c) {
    w.open()
        .text("relPath", c.rel_path)
        .text("localHash", c.local_hash)
        .text("remoteHash", c.remote_hash)
        .optional_text("baseHash", c.base_hash)
        .close();
}

void write_text(Writer& w, const std::string& s) {
    w.value(s);
}

}  // namespace

std::string encode(const ListFilesResult& r) {
    // The whole listing is written into one buffer of its final size, so that a large listing
    // is never copied while it grows: per entry its path and hash, the keys, separators and
    // quotes, and the longest two integers.
    std::size_t expected = kAnswerRoom + 16;
    for (const auto& e : r.files) expected += e.path.size() + e.content_hash.size() + 100;
    Writer w(expected);
    w.open().list("files", r.files, write_file_entry).close();
    return w.take();
}

std::string encode(const ReadFileResult& r) {
    // A note's answer is written into one buffer of its exact size (the escaped content counted
    // once, first), so a large note is not copied while the buffer grows; with room to spare for
    // the bridge, which wraps a large answer into its script inside the same buffer.
    const std::size_t content_size = json_string_size(r.content);
    Writer w(kAnswerRoom + 2 + Writer::member_overhead("content") + content_size +
             Writer::member_overhead("mtimeMs") + Writer::kMaxIntegerDigits +
             Writer::member_overhead("contentHash") + json_string_size(r.content_hash));
    w.open()
        .text("content", r.content, content_size)
        .integer("mtimeMs", r.mtime_ms)
        .text("contentHash", r.content_hash)
        .close();
    return w.take();
}

std::string encode(const WriteFileResult& r) {
    Writer w;
    w.open().integer("mtimeMs", r.mtime_ms).text("contentHash", r.content_hash).close();
    return w.take();
}

std::string encode(const ChooseVaultResult& r) {
    Writer w;
    w.open().optional_text("vaultPath", r.vault_path).close();
    return w.take();
}

std::string encode(const WatchStartResult& r) {
    Writer w;
    w.open().text("watcherId", r.watcher_id).close();
    return w.take();
}

std::string encode(const PullResult& r) {
    Writer w;
    w.open()
        .list("changed", r.changed, write_pull_changed)
        .list("deleted", r.deleted, write_text)
        .close();
    return w.take();
}

std::string encode(const PushResult& r) {
    Writer w;
    w.open().boolean("ok", r.ok).list("conflicts", r.conflicts, write_conflict).close();
    return w.take();
}

std::string encode(const WatchEvent& r) {
    Writer w;
    w.open()
        .text("watcherId", r.watcher_id)
        .text("kind", r.kind)
        .text("relPath", r.rel_path)
        .integer("mtimeMs", r.mtime_ms)
        .optional_text("contentHash", r.content_hash)
        .close();
    return w.take();
}

}  // namespace tolvane
