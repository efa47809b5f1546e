// Small helpers for JSON text that crosses the bridge.
#pragma once

#include <string>
#include <string_view>

namespace casement::detail {

// `text` as a JSON string (invalid UTF-8 is replaced, never thrown on).
std::string json_string(std::string_view text);

// Whether `text` is one complete, valid JSON value. Text that is handed to the page as script
// source must pass this first, so that it can only ever be data.
bool valid_json(std::string_view text);

}  // namespace casement::detail
