#include "records.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <span>
#include <string_view>

#include "error.hpp"

namespace tolvane {

namespace {

using json::Value;

// ---- decoding ----

std::unexpected<std::string> invalid_type(const Value& value, std::string_view expected) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected {}", json::describe(value), expected));
}

std::unexpected<std::string> invalid_length(std::size_t count, std::string_view expected) {
    return std::unexpected(fmt::format("invalid length {}, expected {}", count, expected));
}

using Status = sys::Result<void, std::string>;

Status decode_into(const Value& value, std::string& out) {
    const auto* text = value.if_string();
    if (text == nullptr) return invalid_type(value, "a string");
    out = *text;
    return {};
}

Status decode_into(const Value& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    return decode_into(value, out.emplace());
}

Status decode_into(const Value& value, std::optional<std::int64_t>& out) {
    if (value.is_null()) {
        out.reset();
    } else if (const auto* negative = value.if_negative()) {
        out = *negative;
    } else if (const auto* n = value.if_unsigned()) {
        if (*n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", *n));
        }
        out = static_cast<std::int64_t>(*n);
    } else {
        // Floating point (1.0 and -0 included) and every other kind.
        return invalid_type(value, "i64");
    }
    return {};
}

Status decode_into(const Value& value, std::vector<std::string>& out) {
    const auto* items = value.if_array();
    if (items == nullptr) return invalid_type(value, "a sequence");
    out.clear();
    out.reserve(items->size());
    for (const auto& item : *items) {
        if (auto s = decode_into(item, out.emplace_back()); !s) return s;
    }
    return {};
}

Status decode_into(const Value& value, std::vector<PushChange>& out);

// One field of a record: its JSON key, how to decode it into the record, and whether it may be
// absent (object form) or left off the end (array form). Fields are listed in declaration order.
template <class Record>
struct Field {
    std::string_view key;
    Status (*decode)(const Value&, Record&);
    bool optional_in_object = false;
    bool optional_in_array = false;
};

template <auto Member>
struct Into;
template <class Record, class T, T Record::*Member>
struct Into<Member> {
    static Status decode(const Value& value, Record& record) {
        return decode_into(value, record.*Member);
    }
};

template <auto Member>
constexpr auto into = &Into<Member>::decode;

// The object form visits present keys in ascending byte order (the order the object keeps),
// skipping unknown ones unseen, then tests absent fields in declaration order. The array form
// decodes elements in field order and tests an excess only after every field.
template <class Record, std::size_t N>
Decoded<Record> decode_record(const Value& value, const Field<Record> (&fields)[N],
                              std::string_view name, std::string_view length_text) {
    Record record{};
    if (const auto* members = value.if_object()) {
        bool present[N] = {};
        for (const auto& [key, member] : *members) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != key) continue;
                TRY(fields[i].decode(member, record));
                present[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!present[i] && !fields[i].optional_in_object) {
                return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
            }
        }
        return record;
    }
    if (const auto* elements = value.if_array()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i < elements->size()) {
                TRY(fields[i].decode((*elements)[i], record));
            } else if (!fields[i].optional_in_array) {
                return invalid_length(elements->size(), length_text);
            }
        }
        if (elements->size() > N)
            return invalid_length(elements->size(), "fewer elements in array");
        return record;
    }
    return invalid_type(value, name);
}

constexpr Field<WriteFileArgs> kWriteFileFields[] = {
    {"vaultPath", into<&WriteFileArgs::vault_path>},
    {"relPath", into<&WriteFileArgs::rel_path>},
    {"content", into<&WriteFileArgs::content>},
};

constexpr Field<DeleteFileArgs> kDeleteFileFields[] = {
    {"vaultPath", into<&DeleteFileArgs::vault_path>},
    {"relPath", into<&DeleteFileArgs::rel_path>},
};

constexpr Field<PullArgs> kPullFields[] = {
    {"vaultPath", into<&PullArgs::vault_path>},
    {"lastSyncAt", into<&PullArgs::last_sync_at>, true},
};

constexpr Field<PushChange> kPushChangeFields[] = {
    {"relPath", into<&PushChange::rel_path>},
    {"content", into<&PushChange::content>, true},
    {"baseHash", into<&PushChange::base_hash>, true},
};

constexpr Field<PushArgs> kPushFields[] = {
    {"vaultPath", into<&PushArgs::vault_path>},
    {"changes", into<&PushArgs::changes>},
};

constexpr Field<WatchStartArgs> kWatchStartFields[] = {
    {"vaultPath", into<&WatchStartArgs::vault_path>},
    {"ignorePatterns", into<&WatchStartArgs::ignore_patterns>, true, true},
};

constexpr Field<WatchStopArgs> kWatchStopFields[] = {
    {"watcherId", into<&WatchStopArgs::watcher_id>},
};

Decoded<PushChange> decode_push_change(const Value& value) {
    return decode_record(value, kPushChangeFields, "struct PushChange",
                         "struct PushChange with 3 elements");
}

Status decode_into(const Value& value, std::vector<PushChange>& out) {
    const auto* items = value.if_array();
    if (items == nullptr) return invalid_type(value, "a sequence");
    out.clear();
    out.reserve(items->size());
    for (const auto& item : *items) {
        out.push_back(TRY(decode_push_change(item)));
    }
    return {};
}

// ---- encoding ----

// Writes records as compact JSON in one pass into one buffer. `open` and `close` bracket an
// object; each member call writes the separator, the key and the value.
class Writer {
  public:
    Writer() { out_.reserve(128); }
    explicit Writer(std::size_t expected) { out_.reserve(expected); }

    Writer& open() {
        out_ += '{';
        first_ = true;
        return *this;
    }
    Writer& close() {
        out_ += '}';
        first_ = false;
        return *this;
    }

    Writer& text(std::string_view k, std::string_view s) {
        key(k);
        return value(s);
    }
    Writer& optional_text(std::string_view k, const std::optional<std::string>& s) {
        key(k);
        if (s) return value(*s);
        out_ += "null";
        return *this;
    }
    Writer& boolean(std::string_view k, bool b) {
        key(k);
        out_ += b ? "true" : "false";
        return *this;
    }
    template <class Integer>
    Writer& integer(std::string_view k, Integer n) {
        key(k);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        out_.append(digits, end);
        return *this;
    }
    // A JSON array of `items`, each written by `write(writer, item)`.
    template <class T, class Write>
    Writer& list(std::string_view k, const std::vector<T>& items, Write write) {
        key(k);
        out_ += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i != 0) out_ += ',';
            write(*this, items[i]);
        }
        out_ += ']';
        return *this;
    }

    // A bare string, as a list element.
    Writer& value(std::string_view s) {
        append_json_string(out_, s);
        first_ = false;
        return *this;
    }

    std::string take() { return std::move(out_); }

  private:
    void key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name;  // keys are plain ASCII identifiers
        out_ += "\":";
    }

    std::string out_;
    bool first_ = true;
};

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

Decoded<WriteFileArgs> decode_write_file_args(const json::Value& value) {
    return decode_record(value, kWriteFileFields, "struct WriteFileArgs",
                         "struct WriteFileArgs with 3 elements");
}

Decoded<DeleteFileArgs> decode_delete_file_args(const json::Value& value) {
    return decode_record(value, kDeleteFileFields, "struct DeleteFileArgs",
                         "struct DeleteFileArgs with 2 elements");
}

Decoded<PullArgs> decode_pull_args(const json::Value& value) {
    return decode_record(value, kPullFields, "struct PullArgs", "struct PullArgs with 2 elements");
}

Decoded<PushArgs> decode_push_args(const json::Value& value) {
    return decode_record(value, kPushFields, "struct PushArgs", "struct PushArgs with 2 elements");
}

Decoded<WatchStartArgs> decode_watch_start_args(const json::Value& value) {
    return decode_record(value, kWatchStartFields, "struct WatchStartArgs",
                         "struct WatchStartArgs with 2 elements");
}

Decoded<WatchStopArgs> decode_watch_stop_args(const json::Value& value) {
    return decode_record(value, kWatchStopFields, "struct WatchStopArgs",
                         "struct WatchStopArgs with 1 element");
}

Decoded<std::string> decode_text(const json::Value& value) {
    std::string text;
    TRY(decode_into(value, text));
    return text;
}

std::string encode(const ListFilesResult& r) {
    // The whole listing is written into one buffer of its final size, so that a large listing
    // is never copied while it grows: per entry its path and hash, the keys, separators and
    // quotes, and the longest two integers.
    std::size_t expected = 16;
    for (const auto& e : r.files) expected += e.path.size() + e.content_hash.size() + 100;
    Writer w(expected);
    w.open().list("files", r.files, write_file_entry).close();
    return w.take();
}

std::string encode(const ReadFileResult& r) {
    Writer w;
    w.open()
        .text("content", r.content)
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
