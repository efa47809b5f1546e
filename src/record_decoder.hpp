// The engine that decodes argument records from parsed JSON values, by per-record field tables
// (src/records.cpp holds the tables). A value given as `const Value` is copied from; a value
// given as `Value` (the caller's to give up) has its strings and lists moved into the record.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/error.hpp>
#include <sys/try.hpp>

#include "json.hpp"

namespace tolvane::decoding {

using json::Value;
using Status = sys::Result<void, std::string>;

template <class T>
using Decoded = sys::Result<T, std::string>;

// A parsed value to read from: `const Value` (copied from) or `Value` (moved from).
template <class V>
concept Source = std::is_same_v<std::remove_const_t<V>, Value>;

// The description of one record type: its `fields` table (below), its `name` ("struct X") and
// the `length_text` of the array form ("struct X with 3 elements"). Specialised per record.
template <class Record>
struct Schema;

template <class Record>
concept Described = requires {
    Schema<Record>::fields;
};

inline std::unexpected<std::string> invalid_type(const Value& value, std::string_view expected) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected {}", json::describe(value), expected));
}

inline std::unexpected<std::string> invalid_length(std::size_t count, std::string_view expected) {
    return std::unexpected(fmt::format("invalid length {}, expected {}", count, expected));
}

template <Source V>
Status decode_into(V& value, std::string& out) {
    auto* text = value.if_string();
    if (text == nullptr) return invalid_type(value, "a string");
    if constexpr (std::is_const_v<V>) {
        out = *text;
    } else {
        out = std::move(*text);
    }
    return {};
}

template <Source V>
Status decode_into(V& value, std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    return decode_into(value, out.emplace());
}

template <Source V>
Status decode_into(V& value, std::optional<std::int64_t>& out) {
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

template <Source V, Described Record>
Status decode_into(V& value, Record& out);

// A list: every element decoded in order; the first failure is the list's.
template <Source V, class T>
Status decode_into(V& value, std::vector<T>& out) {
    auto* items = value.if_array();
    if (items == nullptr) return invalid_type(value, "a sequence");
    out.clear();
    out.reserve(items->size());
    for (auto& item : *items) TRY(decode_into(item, out.emplace_back()));
    return {};
}

// One field of a record: its JSON key, how to decode it into the record (from a value to copy
// or to take), and whether it may be absent (object form) or left off the end (array form).
// Fields are listed in declaration order.
template <class Record>
struct FieldDecode {
    Status (*copy)(const Value&, Record&);
    Status (*take)(Value&, Record&);
};

template <class Record>
struct Field {
    std::string_view key;
    FieldDecode<Record> decode;
    bool optional_in_object = false;
    bool optional_in_array = false;
};

template <auto Member>
struct Into;
template <class Record, class T, T Record::*Member>
struct Into<Member> {
    using record_type = Record;
    template <Source V>
    static Status decode(V& value, Record& record) {
        return decode_into(value, record.*Member);
    }
};

// The field decoder of a record's member: `{"key", into<&Record::member>}`.
template <auto Member>
constexpr FieldDecode<typename Into<Member>::record_type> into{
    &Into<Member>::template decode<const Value>, &Into<Member>::template decode<Value>};

// The object form visits present keys in ascending byte order (the order the object keeps),
// skipping unknown ones unseen, then tests absent fields in declaration order. The array form
// decodes elements in field order and tests an excess only after every field.
template <Source V, class Record, std::size_t N>
Decoded<Record> decode_record(V& value, const Field<Record> (&fields)[N], std::string_view name,
                              std::string_view length_text) {
    const auto decode_field = [](const Field<Record>& field, V& member, Record& record) {
        if constexpr (std::is_const_v<V>) {
            return field.decode.copy(member, record);
        } else {
            return field.decode.take(member, record);
        }
    };
    Record record{};
    if (auto* members = value.if_object()) {
        bool present[N] = {};
        for (auto& [key, member] : *members) {
            for (std::size_t i = 0; i < N; ++i) {
                if (fields[i].key != key) continue;
                TRY(decode_field(fields[i], member, record));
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
    if (auto* elements = value.if_array()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (i < elements->size()) {
                TRY(decode_field(fields[i], (*elements)[i], record));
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

// A record nested in another (a list's element, a member) decodes by its own schema.
template <Source V, Described Record>
Status decode_into(V& value, Record& out) {
    out = TRY(decode_record(value, Schema<Record>::fields, Schema<Record>::name,
                            Schema<Record>::length_text));
    return {};
}

}  // namespace tolvane::decoding
