// Small helpers for JSON text that crosses the bridge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace casement::detail {

// `text` as a JSON string (invalid UTF-8 is replaced, never thrown on).
std::string json_string(std::string_view text);

// Whether `text` is one complete, valid JSON value. Text that is handed to the page as script
// source must pass this first, so that it can only ever be data.
bool valid_json(std::string_view text);

// The readable bytes the JSON reader needs behind its input.
inline constexpr std::size_t kJsonPadding = 64;

struct JsonElementCheck {
    bool valid = false;
    // Some object has a member named "__proto__" (however its name is escaped), which a script
    // object literal would take as the object's prototype rather than as a member.
    bool proto_key = false;
};

// Whether `text` is valid UTF-8.
bool valid_utf8(std::string_view text);

// Checks that `bracketed`, an array of one element ("[" value "]"), holds one complete, valid
// JSON value and nothing else, as valid_json does for the value but without copying it. At
// least kJsonPadding readable bytes must follow `bracketed` in memory.
JsonElementCheck check_json_element(std::string_view bracketed);

}  // namespace casement::detail
