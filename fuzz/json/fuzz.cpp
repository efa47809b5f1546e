// The JSON layer on any bytes: parse never crashes and fails with a message; what it accepts,
// written out again, reads back as the same value; and it accepts nothing that a second,
// independent JSON reader refuses. The bridge's ASCII form of what it accepts is all ASCII and
// reads back as the same value; of any other bytes it stays in bounds.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "../check.hpp"
#include "json.hpp"
#include "json_ascii.hpp"

namespace {

using tolvane::json::Value;

void write_string(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
}

// Compact JSON of `value` in which every number keeps its class: a float is always written with
// a fraction or an exponent, so that it reads back as a float.
void write(std::string& out, const Value& value) {
    switch (value.type()) {
        case Value::Type::Null:
            out += "null";
            return;
        case Value::Type::Boolean:
            out += *value.if_bool() ? "true" : "false";
            return;
        case Value::Type::Integer:
            if (const auto* negative = value.if_negative())
                out += std::to_string(*negative);
            else
                out += std::to_string(*value.if_unsigned());
            return;
        case Value::Type::Float: {
            char buffer[64];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, *value.if_float()).ptr;
            const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
            out += text;
            if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
            return;
        }
        case Value::Type::String:
            write_string(out, *value.if_string());
            return;
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : *value.if_array()) {
                if (!first) out += ',';
                first = false;
                write(out, item);
            }
            out += ']';
            return;
        }
        case Value::Type::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : *value.if_object()) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write(out, item);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    const auto ascii = casement::detail::ascii_form_if_smaller(text);
    const auto parsed = tolvane::json::parse(text);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().empty(), "a refusal without a message");
        return 0;
    }
    FUZZ_CHECK(!tolvane::json::describe(*parsed).empty(), "a value without a description");
    FUZZ_CHECK(nlohmann::json::accept(text), "accepted here, refused by the other reader");

    std::string again;
    write(again, *parsed);
    const auto reparsed = tolvane::json::parse(again);
    FUZZ_CHECK(reparsed, "written as %s: %s", again.c_str(), reparsed.error().c_str());
    FUZZ_CHECK(*reparsed == *parsed, "written as %s", again.c_str());

    if (ascii) {
        for (const char c : *ascii)
            FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80, "not ASCII: %s", ascii->c_str());
        const auto from_ascii = tolvane::json::parse(*ascii);
        FUZZ_CHECK(from_ascii, "ASCII form %s: %s", ascii->c_str(), from_ascii.error().c_str());
        FUZZ_CHECK(*from_ascii == *parsed, "ASCII form %s", ascii->c_str());
    }
    return 0;
}
