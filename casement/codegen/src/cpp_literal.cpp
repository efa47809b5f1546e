/*
 * Renders text, doubles, string lists and nlohmann::json values as C++ source expressions for
 * generated code. cpp_json recurses through arrays and objects, using cpp_text for strings and
 * object keys and cpp_double for floating-point numbers.
 */
#include "cpp_literal.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace codegen {

// Printable ASCII passes through except the backslash, the quote and "?"; every other byte becomes
// a three-digit octal escape, e.g. a newline (0x0A) gives "\012". Always using three digits keeps
// a following digit from being read into the escape.
std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out += static_cast<char>(c);  // "?" is escaped so no "??x" sequence forms
        } else {
            out += '\\';
            out += static_cast<char>('0' + ((c >> 6) & 7));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    out += '"';
    return out;
}

std::string cpp_double(double value) {
    char buffer[64];
    // std::to_chars writes the shortest form that reads back to the same value.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    // A form with no point or exponent gets ".0" so the literal stays a double: 3.0 prints as "3"
    // and becomes "3.0", while "1e+20" is left as it is.
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string cpp_string_list(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += cpp_string(items[i]);
    }
    return out + "}";
}

namespace {

// A string literal, or a std::string of explicit length when the text holds a NUL byte.
std::string cpp_text(std::string_view text) {
    // A plain literal would end at the NUL once it became a std::string, so the length is given:
    // "a", NUL, "b" gives std::string("a\000b", 3u).
    if (text.find('\0') == std::string_view::npos) return cpp_string(text);
    return "std::string(" + cpp_string(text) + ", " + std::to_string(text.size()) + "u)";
}

}  // namespace

std::string cpp_json(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::boolean:
            return value.get<bool>() ? "nlohmann::json(true)" : "nlohmann::json(false)";
        case Type::number_unsigned:
            // The u suffix keeps large values unsigned, e.g. 18446744073709551615u.
            return "nlohmann::json(std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) +
                   "u})";
        case Type::number_integer: {
            const auto number = value.get<std::int64_t>();
            // The lowest value has no literal of its own.
            if (number == std::numeric_limits<std::int64_t>::min())
                return "nlohmann::json(std::numeric_limits<std::int64_t>::min())";
            return "nlohmann::json(std::int64_t{" + std::to_string(number) + "})";
        }
        case Type::number_float:
            return "nlohmann::json(" + cpp_double(value.get<double>()) + ")";
        case Type::string:
            return "nlohmann::json(" + cpp_text(value.get_ref<const std::string&>()) + ")";
        case Type::array: {
            std::string out = "nlohmann::json::array({";
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (i) out += ", ";
                out += cpp_json(value[i]);
            }
            return out + "})";
        }
        case Type::object: {
            std::string out = "nlohmann::json::object({";
            bool first = true;
            // Keys are written in the object's own iteration order, each as a {key, value} pair.
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += "{" + cpp_text(it.key()) + ", " + cpp_json(it.value()) + "}";
            }
            return out + "})";
        }
        // Null and any other type give a default-constructed json, which is null.
        default:
            return "nlohmann::json()";
    }
}

}  // namespace codegen
