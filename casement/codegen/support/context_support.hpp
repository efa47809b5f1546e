// Checks shared by the context generator (at build time) and the generated `inner` (which
// parses its constants once more when the context is built).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace casement::context_support {

// Parses an absolute URL and returns its normalised text (scheme and host in lower case, a
// default port dropped, an empty HTTP path written as "/"). The error says what is wrong.
[[nodiscard]] std::expected<std::string, std::string> normalise_url(std::string_view text);

// Checks that a glob pattern compiles: every "[" is closed, "**" stands alone as a path
// component, there is no "***" and no dangling escape. The error says what is wrong.
[[nodiscard]] std::expected<void, std::string> check_glob(std::string_view pattern);

}  // namespace casement::context_support
