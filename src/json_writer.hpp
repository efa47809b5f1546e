// Writing JSON text, beside the reader in json.hpp: strings by the answers' escaping rules, and
// a writer of compact objects for the records the shell answers with.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Writes `text` as a JSON string (with quotes) onto `out`, by the records' escaping rules:
// \" \\ \b \t \n \f \r, other controls below U+0020 as \u00xx, everything else unchanged (DEL,
// U+2028, U+2029 and bytes that are not UTF-8 included). `out` grows once, by the exact size.
void append_json_string(std::string& out, std::string_view text);

// The size of what append_json_string writes for `text`, quotes included.
std::size_t json_string_size(std::string_view text);

// As append_json_string, with `size` = json_string_size(text) already counted by the caller.
void append_json_string(std::string& out, std::string_view text, std::size_t size);

// Writes `text` in double quotes as a message describes a string: as append_json_string, and
// DEL (U+007F) and the C1 controls (U+0080 to U+009F) escaped as \u00xx like the other controls.
void append_described_string(std::string& out, std::string_view text);

namespace json {

// Writes records as compact JSON in one pass into one buffer. `open` and `close` bracket an
// object; each member call writes the separator, the key and the value. Give the expected size
// when it is known, so that the buffer is allocated once.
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
    // A text whose written size (json_string_size) the caller has counted already.
    Writer& text(std::string_view k, std::string_view s, std::size_t size) {
        key(k);
        append_json_string(out_, s, size);
        return *this;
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

    // What a member adds besides its value: the separator, the quoted key and the colon.
    static constexpr std::size_t member_overhead(std::string_view k) { return k.size() + 4; }
    // The most an integer member's digits take.
    static constexpr std::size_t kMaxIntegerDigits = 20;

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

}  // namespace json
}  // namespace tolvane
