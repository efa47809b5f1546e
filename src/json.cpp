#include "json.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <cstring>
#include <new>
#include <optional>

#include "casement/json_escapes.hpp"
#include "casement/json_number.hpp"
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
            append_described_string(out, *value.if_string());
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

using Parsed = sys::Result<Value, std::string>;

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

// A number from its text: its class as written and its value, read exactly.
Parsed read_number(std::string_view token) {
    const auto number = casement::read_json_number(trim_trailing_space(token));
    if (!number) return failure("a number is malformed or beyond the range of a double");
    if (const auto* n = std::get_if<std::uint64_t>(&*number)) return Value::unsigned_integer(*n);
    if (const auto* n = std::get_if<std::int64_t>(&*number)) return Value::signed_integer(*n);
    return Value::floating(std::get<double>(*number));
}

Parsed read_null(od::value& source) {
    bool is_null = false;
    if (auto e = source.is_null().get(is_null)) return failure(e);
    if (!is_null) return failure("bad literal, expected null");
    return Value();
}

Parsed read_bool(od::value& source) {
    bool b = false;
    if (auto e = source.get_bool().get(b)) return failure(e);
    return Value::boolean(b);
}

Parsed read_value(od::value element, std::size_t depth);

// The string of `body` (a string's text between its quotes) with its escapes undone, allocated
// once; nothing when an escape is not well formed (the reader's own unescaping then gives its
// verdict and message).
std::optional<std::string> unescape(std::string_view body) {
    std::string out;
    std::size_t length = 0;
    out.resize_and_overwrite(body.size(), [&](char* buffer, std::size_t) {
        length = casement::unescape_json_string(buffer, body);
        return length == casement::kMalformedEscape ? 0 : length;
    });
    if (length == casement::kMalformedEscape) return std::nullopt;
    return out;
}

// A string element, copied once from the input into the value: bytes without escapes as they
// are, escapes undone on the way.
Parsed read_string(od::value& element) {
    const std::string_view token = trim_trailing_space(element.raw_json_token());
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
        if (auto text = unescape(token.substr(1, token.size() - 2))) {
            od::raw_json_string raw;  // moves the reader past the string
            if (auto e = element.get_raw_json_string().get(raw)) return failure(e);
            return Value::string(std::move(*text));
        }
    }
    std::string_view text;
    if (auto e = element.get_string().get(text)) return failure(e);
    return Value::string(std::string(text));
}

Parsed read_array(od::value& source, std::size_t depth) {
    if (depth > kMaxDepth) return failure(fmt::format("nesting deeper than {} levels", kMaxDepth));
    od::array array;
    if (auto e = source.get_array().get(array)) return failure(e);
    Value::Array items;
    for (auto item : array) {
        od::value element;
        if (auto e = std::move(item).get(element)) return failure(e);
        items.push_back(TRY(read_value(element, depth)));
    }
    return Value::array(std::move(items));
}

Parsed read_object(od::value& source, std::size_t depth) {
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
        members.insert_or_assign(std::move(owned_key), TRY(read_value(field.value(), depth)));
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
            return read_number(element.raw_json_token());
        case od::json_type::string:
            return read_string(element);
        case od::json_type::boolean:
            return read_bool(element);
        case od::json_type::null:
            return read_null(element);
    }
    return failure("unknown value");
}

// The document is the caller's text inside brackets: its one element is the text's value.
Parsed read_document(od::document& doc) {
    od::array wrapper;
    if (auto e = doc.get_array().get(wrapper)) return failure(e);
    std::optional<Value> root;
    for (auto item : wrapper) {
        od::value element;
        if (auto e = std::move(item).get(element)) return failure(e);
        if (root) return failure("trailing content after the value");
        root = TRY(read_value(element, 0));
    }
    if (!root) return failure("no value");
    // After the closing bracket the reader must stand at the end of the input.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        return failure("trailing content after the value");
    }
    return std::move(*root);
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
    try {
        // The reader needs readable padding behind the input, and it checks a value most
        // thoroughly as an element (a root scalar it reads without looking past its end), so the
        // one copy of the input puts it inside brackets.
        simdjson::padded_string wrapped(text.size() + 2);
        if (wrapped.data() == nullptr) return std::unexpected("JSON input too large to hold");
        wrapped.data()[0] = '[';
        if (!text.empty()) std::memcpy(wrapped.data() + 1, text.data(), text.size());
        wrapped.data()[text.size() + 1] = ']';
        od::parser parser;
        od::document doc;
        if (auto e = parser.iterate(wrapped).get(doc)) return failure(e);
        return read_document(doc);
    } catch (const std::bad_alloc&) {
        return std::unexpected("JSON input too large to hold");
    }
}

}  // namespace tolvane::json
