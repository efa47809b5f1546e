// JSON values as the command payloads need them: numbers keep their class as written (an integer
// without fraction or exponent that fits 64 bits, else floating point, "-0" included), object keys
// kept in ascending byte order with the last of repeated keys winning.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::json {

// Filled in by the records module; see json.cpp.
class Value;

// Parses `text`; refuses malformed, too deeply nested or oversized input with a message.
std::expected<Value, std::string> parse(std::string_view text);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map": how a value is named in decoding messages.
std::string describe(const Value& value);

}  // namespace tolvane::json
