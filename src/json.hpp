// JSON values as the command payloads need them: numbers keep their class as written (an integer
// without fraction or exponent that fits 64 bits, else floating point, "-0" included) and are
// read exactly, object keys kept in ascending byte order with the last of repeated keys winning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::json {

// The deepest nesting of arrays and objects that `parse` accepts; the root array or object is
// level 1. Deeper input is refused before it can exhaust the stack.
inline constexpr std::size_t kMaxDepth = 256;

// One parsed JSON value. A plain value type: copyable, movable, owns everything it holds.
// Integers are kept with their sign: a negative one as i64, a non-negative one as u64.
class Value {
  public:
    using Array = std::vector<Value>;
    // std::string orders by unsigned byte, so iteration visits keys in ascending byte order.
    using Object = std::map<std::string, Value, std::less<>>;

    enum class Type : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object };

    // Null.
    Value() = default;

    static Value null() { return Value(); }
    static Value boolean(bool b) { return Value(Storage(b)); }
    // Non-negative values are stored as unsigned, so equal integers compare equal.
    static Value signed_integer(std::int64_t n) {
        return n >= 0 ? Value(Storage(static_cast<std::uint64_t>(n))) : Value(Storage(n));
    }
    static Value unsigned_integer(std::uint64_t n) { return Value(Storage(n)); }
    static Value floating(double d) { return Value(Storage(d)); }
    static Value string(std::string s) { return Value(Storage(std::move(s))); }
    static Value array(Array a = {}) { return Value(Storage(std::move(a))); }
    static Value object(Object o = {}) { return Value(Storage(std::move(o))); }

    Type type() const;
    bool is_null() const { return std::holds_alternative<std::monostate>(storage_); }
    bool is_integer() const;

    // Each accessor gives the value when it is of that type, else null / nothing.
    const bool* if_bool() const { return std::get_if<bool>(&storage_); }
    const double* if_float() const { return std::get_if<double>(&storage_); }
    const std::string* if_string() const { return std::get_if<std::string>(&storage_); }
    std::string* if_string() { return std::get_if<std::string>(&storage_); }
    const Array* if_array() const { return std::get_if<Array>(&storage_); }
    Array* if_array() { return std::get_if<Array>(&storage_); }
    const Object* if_object() const { return std::get_if<Object>(&storage_); }
    Object* if_object() { return std::get_if<Object>(&storage_); }
    // A negative integer (always within i64).
    const std::int64_t* if_negative() const { return std::get_if<std::int64_t>(&storage_); }
    // A non-negative integer.
    const std::uint64_t* if_unsigned() const { return std::get_if<std::uint64_t>(&storage_); }

    // The member `key` of an object; null for an absent key and for a value that is no object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

  private:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::string, Array, Object>;
    explicit Value(Storage s) : storage_(std::move(s)) {}

    Storage storage_;
};

// Parses `text` (one JSON value, surrounded by optional whitespace). Refuses malformed JSON,
// invalid UTF-8, nesting deeper than `kMaxDepth`, numbers outside the double range and oversized
// input, each with a message. Copies each string once, straight from the input.
[[nodiscard]] std::expected<Value, std::string> parse(std::string_view text);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map": how a value is named in decoding messages.
std::string describe(const Value& value);

}  // namespace tolvane::json
