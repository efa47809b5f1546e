#include "json.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <new>

#include "error.hpp"

namespace tolvane::json {

Value::Type Value::type() const {
    switch (storage_.index()) {
        case 0:
            return Type::Null;
        case 1:
            return Type::Boolean;
        case 2:
        case 3:
            return Type::Integer;
        case 4:
            return Type::Float;
        case 5:
            return Type::String;
        case 6:
            return Type::Array;
        default:
            return Type::Object;
    }
}

bool Value::is_integer() const {
    return std::holds_alternative<std::int64_t>(storage_) ||
           std::holds_alternative<std::uint64_t>(storage_);
}

const Value* Value::find(std::string_view key) const {
    const auto* members = if_object();
    if (members == nullptr) return nullptr;
    const auto it = members->find(key);
    return it == members->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::Type::Null:
            return "null";
        case Value::Type::Boolean:
            return *value.if_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Type::Integer:
            if (const auto* n = value.if_negative()) return fmt::format("integer `{}`", *n);
            return fmt::format("integer `{}`", *value.if_unsigned());
        case Value::Type::Float:
            // fmt writes the shortest decimal that reads back as the same double.
            return fmt::format("floating point `{}`", *value.if_float());
        case Value::Type::String: {
            std::string out = "string ";
            append_json_string(out, *value.if_string());
            return out;
        }
        case Value::Type::Array:
            return "sequence";
        case Value::Type::Object:
            return "map";
    }
    return "null";
}

namespace {

namespace od = simdjson::ondemand;

using Parsed = std::expected<Value, std::string>;

std::unexpected<std::string> failure(simdjson::error_code code) {
    return std::unexpected(std::string("invalid JSON: ") + simdjson::error_message(code));
}

std::unexpected<std::string> failure(std::string_view message) {
    return std::unexpected(std::string("invalid JSON: ").append(message));
}

std::string_view trim_trailing_space(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

enum class NumberClass { Unsigned, Negative, Float };

// The class of a number from its text, before the reader converts it: without fraction and
// exponent it is an integer when it fits u64 (no minus) or lies in [INT64_MIN, -1] (minus);
// everything else, minus zero and integers beyond 64 bits included, is floating point. The
// reader validates the grammar when it converts, so malformed text may land in any class here.
NumberClass classify(std::string_view token) {
    if (token.find_first_of(".eE") != std::string_view::npos) return NumberClass::Float;
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return NumberClass::Float;
    if (!negative) return NumberClass::Unsigned;
    if (magnitude == 0 || magnitude > (std::uint64_t{1} << 63)) return NumberClass::Float;
    return NumberClass::Negative;
}

// Converts a number value (an array element, a member or the root document) by its class.
template <class Source>
Parsed read_number(Source& source, std::string_view token) {
    switch (classify(trim_trailing_space(token))) {
        case NumberClass::Unsigned: {
            std::uint64_t n = 0;
            if (auto e = source.get_uint64().get(n)) return failure(e);
            return Value::unsigned_integer(n);
        }
        case NumberClass::Negative: {
            std::int64_t n = 0;
            if (auto e = source.get_int64().get(n)) return failure(e);
            return Value::signed_integer(n);
        }
        case NumberClass::Float: {
            double d = 0;
            // The reader refuses a number beyond the double range with a number error.
            if (auto e = source.get_double().get(d)) return failure(e);
            return Value::floating(d);
        }
    }
    return failure("bad number");
}

template <class Source>
Parsed read_null(Source& source) {
    bool is_null = false;
    if (auto e = source.is_null().get(is_null)) return failure(e);
    if (!is_null) return failure("bad literal, expected null");
    return Value();
}

template <class Source>
Parsed read_bool(Source& source) {
    bool b = false;
    if (auto e = source.get_bool().get(b)) return failure(e);
    return Value::boolean(b);
}

Parsed read_value(od::value element, std::size_t depth);

// A string element. When the raw text holds no escape its bytes are the string itself (the
// reader has checked the whole input for valid UTF-8 and unescaped control characters), so they
// are copied once straight into the value; otherwise the reader unescapes it first.
Parsed read_string(od::value& element) {
    const std::string_view token = trim_trailing_space(element.raw_json_token());
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
        std::memchr(token.data(), '\\', token.size()) == nullptr) {
        od::raw_json_string raw;
        if (auto e = element.get_raw_json_string().get(raw)) return failure(e);
        return Value::string(std::string(token.substr(1, token.size() - 2)));
    }
    std::string_view text;
    if (auto e = element.get_string().get(text)) return failure(e);
    return Value::string(std::string(text));
}

template <class Source>
Parsed read_array(Source& source, std::size_t depth) {
    if (depth > kMaxDepth) return failure(fmt::format("nesting deeper than {} levels", kMaxDepth));
    od::array array;
    if (auto e = source.get_array().get(array)) return failure(e);
    Value::Array items;
    for (auto item : array) {
        od::value element;
        if (auto e = std::move(item).get(element)) return failure(e);
        auto parsed = read_value(element, depth);
        if (!parsed) return parsed;
        items.push_back(std::move(*parsed));
    }
    return Value::array(std::move(items));
}

template <class Source>
Parsed read_object(Source& source, std::size_t depth) {
    if (depth > kMaxDepth) return failure(fmt::format("nesting deeper than {} levels", kMaxDepth));
    od::object object;
    if (auto e = source.get_object().get(object)) return failure(e);
    Value::Object members;
    for (auto item : object) {
        od::field field;
        if (auto e = std::move(item).get(field)) return failure(e);
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return failure(e);
        // The key's text lives in the reader's buffer only until the next string is read.
        std::string owned_key(key);
        auto parsed = read_value(field.value(), depth);
        if (!parsed) return parsed;
        members.insert_or_assign(std::move(owned_key), std::move(*parsed));
    }
    return Value::object(std::move(members));
}

// `depth` is the nesting level of the array or object that holds `element`.
Parsed read_value(od::value element, std::size_t depth) {
    od::json_type type;
    if (auto e = element.type().get(type)) return failure(e);
    switch (type) {
        case od::json_type::array:
            return read_array(element, depth + 1);
        case od::json_type::object:
            return read_object(element, depth + 1);
        case od::json_type::number:
            return read_number(element, element.raw_json_token());
        case od::json_type::string:
            return read_string(element);
        case od::json_type::boolean:
            return read_bool(element);
        case od::json_type::null:
            return read_null(element);
    }
    return failure("unknown value");
}

Parsed read_root(od::document& doc) {
    od::json_type type;
    if (auto e = doc.type().get(type)) return failure(e);
    switch (type) {
        case od::json_type::array:
            return read_array(doc, 1);
        case od::json_type::object:
            return read_object(doc, 1);
        case od::json_type::number: {
            std::string_view token;
            if (auto e = doc.raw_json_token().get(token)) return failure(e);
            return read_number(doc, token);
        }
        case od::json_type::string: {
            std::string_view text;
            if (auto e = doc.get_string().get(text)) return failure(e);
            return Value::string(std::string(text));
        }
        case od::json_type::boolean: {
            // At the root the reader takes "false" run on into other characters ("falsex") for
            // false, so the literal's own text is checked first.
            std::string_view token;
            if (auto e = doc.raw_json_token().get(token)) return failure(e);
            token = trim_trailing_space(token);
            if (token != "true" && token != "false") return failure("bad literal");
            return read_bool(doc);
        }
        case od::json_type::null:
            return read_null(doc);
    }
    return failure("unknown value");
}

Parsed read_document(od::document& doc) {
    auto parsed = read_root(doc);
    // After the root value the reader must stand at the end of the input.
    if (parsed && doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        return failure("trailing content after the value");
    }
    return parsed;
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
    try {
        // The reader needs readable padding behind the input; this is the one copy of the input.
        const simdjson::padded_string padded(text);
        if (padded.size() != text.size()) return std::unexpected("JSON input too large to hold");
        od::parser parser;
        od::document doc;
        if (auto e = parser.iterate(padded).get(doc)) return failure(e);
        return read_document(doc);
    } catch (const std::bad_alloc&) {
        return std::unexpected("JSON input too large to hold");
    }
}

}  // namespace tolvane::json
