// The record decoders and encoders on any JSON value. A decoded record decodes again to itself
// from its object form and from its array form; a key that names no field changes nothing, not
// even the message of a failure. Every result record, filled with the texts and numbers found
// in the input, is written exactly as a plain reference writer writes it, and reads back.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "../../tests/reference_json_string.hpp"
#include "../check.hpp"
#include "json.hpp"
#include "records.hpp"

namespace tolvane {

// Field-wise equality, for the checks only.
bool operator==(const WriteFileArgs& a, const WriteFileArgs& b) {
    return std::tie(a.vault_path, a.rel_path, a.content) ==
           std::tie(b.vault_path, b.rel_path, b.content);
}
bool operator==(const DeleteFileArgs& a, const DeleteFileArgs& b) {
    return std::tie(a.vault_path, a.rel_path) == std::tie(b.vault_path, b.rel_path);
}
// The optional last_sync_at takes part, so an absent value and a present value never compare
// equal.
bool operator==(const PullArgs& a, const PullArgs& b) {
    return std::tie(a.vault_path, a.last_sync_at) == std::tie(b.vault_path, b.last_sync_at);
}
bool operator==(const PushChange& a, const PushChange& b) {
    return std::tie(a.rel_path, a.content, a.base_hash) ==
           std::tie(b.rel_path, b.content, b.base_hash);
}
bool operator==(const PushArgs& a, const PushArgs& b) {
    return std::tie(a.vault_path, a.changes) == std::tie(b.vault_path, b.changes);
}
bool operator==(const WatchStartArgs& a, const WatchStartArgs& b) {
    return std::tie(a.vault_path, a.ignore_patterns) == std::tie(b.vault_path, b.ignore_patterns);
}
bool operator==(const WatchStopArgs& a, const WatchStopArgs& b) {
    return a.watcher_id == b.watcher_id;
}

namespace {

using json::Value;

Value text(const std::string& s) {
    return Value::string(s);
}
Value optional_text(const std::optional<std::string>& s) {
    return s ? Value::string(*s) : Value::null();
}
Value texts(const std::vector<std::string>& list) {
    Value::Array out;
    for (const auto& s : list) out.push_back(text(s));
    return Value::array(std::move(out));
}

// Each argument record as an object (optional fields without value left out) and as an array.
Value object_of(const WriteFileArgs& r) {
    return Value::object({{"vaultPath", text(r.vault_path)},
                          {"relPath", text(r.rel_path)},
                          {"content", text(r.content)}});
}
Value array_of(const WriteFileArgs& r) {
    return Value::array({text(r.vault_path), text(r.rel_path), text(r.content)});
}
Value object_of(const DeleteFileArgs& r) {
    return Value::object({{"vaultPath", text(r.vault_path)}, {"relPath", text(r.rel_path)}});
}
Value array_of(const DeleteFileArgs& r) {
    return Value::array({text(r.vault_path), text(r.rel_path)});
}
// When last_sync_at is absent, the object form leaves the key out but the array form puts null;
// both must decode to the same absent value.
Value object_of(const PullArgs& r) {
    Value::Object o{{"vaultPath", text(r.vault_path)}};
    if (r.last_sync_at) o.emplace("lastSyncAt", Value::signed_integer(*r.last_sync_at));
    return Value::object(std::move(o));
}
Value array_of(const PullArgs& r) {
    return Value::array({text(r.vault_path),
                         r.last_sync_at ? Value::signed_integer(*r.last_sync_at) : Value::null()});
}
// Absent content or base_hash is omitted here but written as null in array_of, which covers both
// ways of sending "no value".
Value object_of(const PushChange& r) {
    Value::Object o{{"relPath", text(r.rel_path)}};
    if (r.content) o.emplace("content", text(*r.content));
    if (r.base_hash) o.emplace("baseHash", text(*r.base_hash));
    return Value::object(std::move(o));
}
Value array_of(const PushChange& r) {
    return Value::array({text(r.rel_path), optional_text(r.content), optional_text(r.base_hash)});
}
Value object_of(const PushArgs& r) {
    Value::Array changes;
    for (const auto& c : r.changes) changes.push_back(object_of(c));
    return Value::object({{"vaultPath", text(r.vault_path)}, {"changes", Value::array(changes)}});
}
Value array_of(const PushArgs& r) {
    Value::Array changes;
    for (const auto& c : r.changes) changes.push_back(array_of(c));
    return Value::array({text(r.vault_path), Value::array(std::move(changes))});
}
Value object_of(const WatchStartArgs& r) {
    return Value::object(
        {{"vaultPath", text(r.vault_path)}, {"ignorePatterns", texts(r.ignore_patterns)}});
}
Value array_of(const WatchStartArgs& r) {
    return Value::array({text(r.vault_path), texts(r.ignore_patterns)});
}
Value object_of(const WatchStopArgs& r) {
    return Value::object({{"watcherId", text(r.watcher_id)}});
}
Value array_of(const WatchStopArgs& r) {
    return Value::array({text(r.watcher_id)});
}

// `value` with one more member whose key names no field (it sorts after every field's key).
Value with_unknown_key(const Value& value) {
    // The extra member holds a copy of the whole value, so it carries data that would decode if
    // the key named a field. '~' is byte 0x7E and sorts after every letter. insert_or_assign
    // replaces a "~unknown" key that the input already had.
    Value::Object members = *value.if_object();
    members.insert_or_assign("~unknown", value);
    return Value::object(std::move(members));
}

// The decoder is run on the raw value, on the value with an unknown key, and on both encodings of
// its own result. The two round trips rely on the field-wise equality operators above.
template <class Decode>
void check_decoder(const Value& value, Decode decode, const char* name) {
    const auto record = decode(value);
    if (value.if_object()) {
        const auto again = decode(with_unknown_key(value));
        // On failure, even the message must match, so an unknown key may not change which error is
        // reported.
        FUZZ_CHECK(again.has_value() == record.has_value() &&
                       (record ? *again == *record : again.error() == record.error()),
                   "%s: an unknown key changed the result", name);
    }
    if (!record) {
        FUZZ_CHECK(!record.error().empty(), "%s: a failure without a message", name);
        return;
    }
    const auto from_object = decode(object_of(*record));
    FUZZ_CHECK(from_object && *from_object == *record, "%s: the object form differs", name);
    const auto from_array = decode(array_of(*record));
    FUZZ_CHECK(from_array && *from_array == *record, "%s: the array form differs", name);
}

// ---- encoders against a reference writer ----

void ref_text(std::string& out, const std::string& s) {
    reference::append_json_string(out, s);
}

// Builds the expected object text by hand. The first key opens the brace, and later keys are
// preceded by a comma. For example, Ref().str("a", "x").num("n", 5).done() gives {"a":"x","n":5},
// and done() with no keys gives {}.
struct Ref {
    std::string out;
    bool first = true;
    Ref& key(const char* k) {
        out += first ? "{" : ",";
        first = false;
        ref_text(out, k);
        out += ':';
        return *this;
    }
    Ref& str(const char* k, const std::string& s) {
        key(k);
        ref_text(out, s);
        return *this;
    }
    Ref& opt(const char* k, const std::optional<std::string>& s) {
        key(k);
        if (s)
            ref_text(out, *s);
        else
            out += "null";
        return *this;
    }
    template <class N>
    Ref& num(const char* k, N n) {
        key(k);
        // std::to_string writes integers in plain decimal, with a leading '-' for negatives, which
        // is the form the encoders are expected to match.
        out += std::to_string(n);
        return *this;
    }
    // The text is inserted unquoted; this is used for booleans and for lists already built with
    // ref_list.
    Ref& raw(const char* k, const std::string& text) {
        key(k);
        out += text;
        return *this;
    }
    std::string done() {
        out += first ? "{}" : "}";
        return out;
    }
};

template <class T, class F>
std::string ref_list(const std::vector<T>& items, F item) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += item(items[i]);
    }
    return out + "]";
}

// The texts and numbers of the input, in document order: the material of the result records.
struct Material {
    std::vector<std::string> texts;
    std::vector<std::int64_t> signed_numbers;
    std::vector<std::uint64_t> unsigned_numbers;

    void gather(const Value& value) {
        // Collection stops once more than 64 texts are gathered, which bounds the work on large or
        // deeply nested inputs.
        if (texts.size() > 64) return;
        if (const auto* s = value.if_string()) texts.push_back(*s);
        if (const auto* n = value.if_negative()) signed_numbers.push_back(*n);
        if (const auto* n = value.if_unsigned()) {
            unsigned_numbers.push_back(*n);
            // A cast of an unsigned number above INT64_MAX wraps to a negative value; for example,
            // 2^63 becomes -2^63. This feeds boundary values to the signed fields as well.
            signed_numbers.push_back(static_cast<std::int64_t>(*n));
        }
        if (const auto* items = value.if_array())
            for (const auto& item : *items) gather(item);
        if (const auto* members = value.if_object()) {
            for (const auto& [key, item] : *members) {
                // A key is gathered just before its value, keeping document order.
                texts.push_back(key);
                gather(item);
            }
        }
    }
    // Indices wrap around the list, so any index is valid. An empty list yields an empty text.
    std::string text(std::size_t i) const { return texts.empty() ? "" : texts[i % texts.size()]; }
    std::optional<std::string> optional(std::size_t i) const {
        // Every third index (i % 3 == 2) yields no value, so i = 0, 1, 2 gives present, present,
        // absent.
        if (texts.empty() || i % 3 == 2) return std::nullopt;
        return text(i);
    }
    std::int64_t i64(std::size_t i) const {
        return signed_numbers.empty() ? 0 : signed_numbers[i % signed_numbers.size()];
    }
    std::uint64_t u64(std::size_t i) const {
        return unsigned_numbers.empty() ? 0 : unsigned_numbers[i % unsigned_numbers.size()];
    }
};

// The writer must match the reference byte for byte, and the written text must parse back as an
// object.
void check_encoding(const std::string& written, const std::string& expected, const char* name) {
    FUZZ_CHECK(written == expected, "%s: written %s, expected %s", name, written.c_str(),
               expected.c_str());
    // Texts from parsed input are valid UTF-8, so the writing must read back.
    const auto parsed = json::parse(written);
    FUZZ_CHECK(parsed && parsed->if_object(), "%s: %s does not read back", name, written.c_str());
}

void check_encoders(const Material& m) {
    // n is at least 1, so each list below gets at least one entry even when the input held no
    // texts.
    const std::size_t n = std::max<std::size_t>(1, m.texts.size());

    ListFilesResult list;
    for (std::size_t i = 0; i < n && i < 8; ++i)
        list.files.push_back({m.text(i), m.i64(i), m.u64(i + 1), m.text(i + 1)});
    const auto file_entry = [](const FileEntry& e) {
        return Ref()
            .str("path", e.path)
            .num("mtimeMs", e.mtime_ms)
            .num("sizeBytes", e.size_bytes)
            .str("contentHash", e.content_hash)
            .done();
    };
    check_encoding(encode(list), Ref().raw("files", ref_list(list.files, file_entry)).done(),
                   "ListFilesResult");

    const ReadFileResult read{m.text(0), m.i64(0), m.text(1)};
    check_encoding(encode(read),
                   Ref()
                       .str("content", read.content)
                       .num("mtimeMs", read.mtime_ms)
                       .str("contentHash", read.content_hash)
                       .done(),
                   "ReadFileResult");

    const WriteFileResult write{m.i64(1), m.text(2)};
    check_encoding(
        encode(write),
        Ref().num("mtimeMs", write.mtime_ms).str("contentHash", write.content_hash).done(),
        "WriteFileResult");

    // The indices 0, 1 and 2 cover both a present and an absent vaultPath.
    for (std::size_t i = 0; i < 3; ++i) {
        const ChooseVaultResult chosen{m.optional(i)};
        check_encoding(encode(chosen), Ref().opt("vaultPath", chosen.vault_path).done(),
                       "ChooseVaultResult");
    }

    const WatchStartResult started{m.text(3)};
    check_encoding(encode(started), Ref().str("watcherId", started.watcher_id).done(),
                   "WatchStartResult");

    PullResult pull;
    for (std::size_t i = 0; i < n && i < 8; ++i) {
        // oversized alternates between entries, so both boolean spellings appear whenever n > 1.
        pull.changed.push_back({m.text(i), m.i64(i), m.text(i + 2), m.u64(i), i % 2 == 1});
        pull.deleted.push_back(m.text(i + 3));
    }
    const auto changed = [](const PullChanged& c) {
        return Ref()
            .str("relPath", c.rel_path)
            .num("mtimeMs", c.mtime_ms)
            .str("contentHash", c.content_hash)
            .num("sizeBytes", c.size_bytes)
            .raw("oversized", c.oversized ? "true" : "false")
            .done();
    };
    const auto deleted = [](const std::string& s) {
        std::string out;
        ref_text(out, s);
        return out;
    };
    check_encoding(encode(pull),
                   Ref()
                       .raw("changed", ref_list(pull.changed, changed))
                       .raw("deleted", ref_list(pull.deleted, deleted))
                       .done(),
                   "PullResult");

    PushResult push;
    // The parity of n sets ok, so inputs with different text counts reach both values.
    push.ok = n % 2 == 0;
    for (std::size_t i = 0; i < n && i < 8; ++i)
        push.conflicts.push_back({m.text(i), m.text(i + 1), m.text(i + 2), m.optional(i)});
    const auto conflict = [](const Conflict& c) {
        return Ref()
            .str("relPath", c.rel_path)
            .str("localHash", c.local_hash)
            .str("remoteHash", c.remote_hash)
            .opt("baseHash", c.base_hash)
            .done();
    };
    check_encoding(encode(push),
                   Ref()
                       .raw("ok", push.ok ? "true" : "false")
                       .raw("conflicts", ref_list(push.conflicts, conflict))
                       .done(),
                   "PushResult");

    // m.optional(n) is absent when n % 3 == 2, so the contentHash null case depends on the input's
    // text count.
    const WatchEvent event{m.text(0), m.text(1), m.text(2), m.i64(2), m.optional(n)};
    check_encoding(encode(event),
                   Ref()
                       .str("watcherId", event.watcher_id)
                       .str("kind", event.kind)
                       .str("relPath", event.rel_path)
                       .num("mtimeMs", event.mtime_ms)
                       .opt("contentHash", event.content_hash)
                       .done(),
                   "WatchEvent");
}

}  // namespace
}  // namespace tolvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto parsed = json::parse(as_text(data, size));
    // Only input that parses is checked. Every decoder gets the same value, and refusals are
    // checked for their messages too.
    if (!parsed) return 0;
    check_decoder(*parsed, decode_write_file_args, "WriteFileArgs");
    check_decoder(*parsed, decode_delete_file_args, "DeleteFileArgs");
    check_decoder(*parsed, decode_pull_args, "PullArgs");
    check_decoder(*parsed, decode_push_args, "PushArgs");
    check_decoder(*parsed, decode_watch_start_args, "WatchStartArgs");
    check_decoder(*parsed, decode_watch_stop_args, "WatchStopArgs");
    // decode_text must accept exactly the strings and return them unchanged.
    if (const auto plain = decode_text(*parsed))
        FUZZ_CHECK(parsed->if_string() && *plain == *parsed->if_string(), "text: not the string");
    else
        FUZZ_CHECK(!parsed->if_string(), "text: a string refused");

    Material material;
    // The encoders are checked on every parsed input, whatever the decoders made of it.
    material.gather(*parsed);
    check_encoders(material);
    return 0;
}
