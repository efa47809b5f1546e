#include "json_text.hpp"

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <new>

#include "casement/json_escapes.hpp"
#include "casement/json_number.hpp"

namespace casement::detail {

std::string json_string(std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

namespace od = simdjson::ondemand;

static_assert(kJsonPadding >= simdjson::SIMDJSON_PADDING);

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

// What the check found besides validity.
struct Walk {
    bool proto_key = false;  // an object has a member named "__proto__"
};

bool valid_value(od::value value, std::size_t depth, Walk& walk);

// A string holds only valid escapes (the reader checked the whole input for valid UTF-8 and
// unescaped control characters before). Its escapes are checked where they stand, without
// writing the text out; what that check refuses the reader's own unescaping decides.
bool valid_string(od::value& value) {
    const std::string_view token = trim_trailing_space(value.raw_json_token());
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
        json_escapes_valid(token.substr(1, token.size() - 2))) {
        od::raw_json_string raw;
        return value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
    }
    std::string_view text;
    return value.get_string().get(text) == simdjson::SUCCESS;
}

bool valid_array(od::value& value, std::size_t depth, Walk& walk) {
    if (depth > kMaxDepth) return false;
    od::array array;
    if (value.get_array().get(array)) return false;
    for (auto item : array) {
        od::value element;
        if (std::move(item).get(element) || !valid_value(element, depth, walk)) return false;
    }
    return true;
}

bool valid_object(od::value& value, std::size_t depth, Walk& walk) {
    if (depth > kMaxDepth) return false;
    od::object object;
    if (value.get_object().get(object)) return false;
    for (auto item : object) {
        od::field field;
        std::string_view key;
        if (std::move(item).get(field) || field.unescaped_key().get(key)) return false;
        if (key == "__proto__") walk.proto_key = true;
        if (!valid_value(field.value(), depth, walk)) return false;
    }
    return true;
}

// `depth` is the nesting level of the array or object that holds `value`.
bool valid_value(od::value value, std::size_t depth, Walk& walk) {
    od::json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::array:
            return valid_array(value, depth + 1, walk);
        case od::json_type::object:
            return valid_object(value, depth + 1, walk);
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

JsonElementCheck check_json_element(std::string_view bracketed) {
    thread_local od::parser parser;
    JsonElementCheck check;
    if (bracketed.size() < 2 || bracketed.front() != '[' || bracketed.back() != ']') return check;
    od::document doc;
    od::array values;
    if (parser.iterate(bracketed.data(), bracketed.size(), bracketed.size() + kJsonPadding)
            .get(doc) ||
        doc.get_array().get(values))
        return check;
    std::size_t count = 0;
    Walk walk;
    for (auto item : values) {
        od::value value;
        if (std::move(item).get(value) || ++count > 1 || !valid_value(value, 0, walk)) return check;
    }
    check.valid = count == 1 && doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
    check.proto_key = walk.proto_key;
    return check;
}

bool valid_utf8(std::string_view text) {
    return simdjson::validate_utf8(text.data(), text.size());
}

bool valid_json(std::string_view text) {
    // The reader needs readable padding behind the input, and it checks a value most thoroughly
    // as an element (a root scalar it reads without looking past its end), so the one copy of
    // the input puts it inside brackets; the text is valid when that array holds one value and
    // nothing follows it.
    simdjson::padded_string wrapped(text.size() + 2);
    if (wrapped.data() == nullptr) return false;
    wrapped.data()[0] = '[';
    if (!text.empty()) std::memcpy(wrapped.data() + 1, text.data(), text.size());
    wrapped.data()[text.size() + 1] = ']';
    return check_json_element(std::string_view(wrapped.data(), text.size() + 2)).valid;
}

}  // namespace casement::detail
