#include "json_text.hpp"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <new>

#include "casement/json_number.hpp"

namespace casement::detail {

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

namespace od = simdjson::ondemand;

// The deepest nesting of arrays and objects that passes; the root array or object is level 1.
// The check recurses once per level.
constexpr std::size_t kMaxDepth = 1024;

std::string_view trim_trailing_space(std::string_view token) {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' ||
                              token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

bool valid_value(od::value value, std::size_t depth);

// A string holds only valid escapes (the reader checked the whole input for valid UTF-8 and
// unescaped control characters before). One without a backslash needs no unescaping.
bool valid_string(od::value& value) {
    const std::string_view token = trim_trailing_space(value.raw_json_token());
    if (std::memchr(token.data(), '\\', token.size()) == nullptr) {
        od::raw_json_string raw;
        return value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
    }
    std::string_view text;
    return value.get_string().get(text) == simdjson::SUCCESS;
}

bool valid_array(od::value& value, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    od::array array;
    if (value.get_array().get(array)) return false;
    for (auto item : array) {
        od::value element;
        if (std::move(item).get(element) || !valid_value(element, depth)) return false;
    }
    return true;
}

bool valid_object(od::value& value, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    od::object object;
    if (value.get_object().get(object)) return false;
    for (auto item : object) {
        od::field field;
        std::string_view key;
        if (std::move(item).get(field) || field.unescaped_key().get(key) ||
            !valid_value(field.value(), depth))
            return false;
    }
    return true;
}

// `depth` is the nesting level of the array or object that holds `value`.
bool valid_value(od::value value, std::size_t depth) {
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::array:
            return valid_array(value, depth + 1);
        case od::json_type::object:
            return valid_object(value, depth + 1);
        case od::json_type::number:
            return read_json_number(trim_trailing_space(value.raw_json_token())).has_value();
        case od::json_type::string:
            return valid_string(value);
        case od::json_type::boolean: {
            bool b = false;
            return value.get_bool().get(b) == simdjson::SUCCESS;
        }
        case od::json_type::null: {
            bool is_null = false;
            return value.is_null().get(is_null) == simdjson::SUCCESS && is_null;
        }
    }
    return false;
}

}  // namespace

bool valid_json(std::string_view text) {
    thread_local od::parser parser;
    // The reader needs readable padding behind the input, and it checks a value most thoroughly
    // as an element (a root scalar it reads without looking past its end), so the one copy of
    // the input puts it inside brackets; the text is valid when that array holds one value and
    // nothing follows it.
    simdjson::padded_string wrapped(text.size() + 2);
    if (wrapped.data() == nullptr) return false;
    wrapped.data()[0] = '[';
    if (!text.empty()) std::memcpy(wrapped.data() + 1, text.data(), text.size());
    wrapped.data()[text.size() + 1] = ']';
    od::document doc;
    od::array values;
    if (parser.iterate(wrapped).get(doc) || doc.get_array().get(values)) return false;
    std::size_t count = 0;
    for (auto item : values) {
        od::value value;
        if (std::move(item).get(value) || ++count > 1 || !valid_value(value, 0)) return false;
    }
    return count == 1 && doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

}  // namespace casement::detail
