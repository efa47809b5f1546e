// The escapes of JSON strings, read the same way by the bridge's check of a text and by the
// readers that hand strings on: \" \\ \/ \b \f \n \r \t and \uXXXX (hex digits of either case),
// a surrogate only as the high half of a pair followed by the low half.
#pragma once

#include <cstddef>
#include <string_view>

namespace casement {

// What unescape_json_string gives for an escape that is not well formed.
inline constexpr std::size_t kMalformedEscape = std::string_view::npos;

// Writes the text of a string's `body` (what stands between its quotes) with its escapes undone
// to `out`, which has room for body.size() bytes (the unescaped text is never longer). Runs
// without escapes are copied whole; bytes other than escapes are not looked at (the caller's
// reader checks UTF-8 and control characters). Gives the length written, or kMalformedEscape.
std::size_t unescape_json_string(char* out, std::string_view body);

// Whether every escape in `body` is well formed, as unescape_json_string reads them.
bool json_escapes_valid(std::string_view body);

}  // namespace casement
