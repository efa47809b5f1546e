// The bridge's page script (page/bridge.js), compiled in.
#pragma once

#include <string_view>

namespace casement::detail {

std::string_view bridge_page_script();

}  // namespace casement::detail
