// Responses of the framework's URI schemes.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "gtk/glib_ptr.hpp"

namespace casement::gtk {

// A response with `body` (taken over, not copied) as its content. The caller sets status and
// headers and finishes the request with it.
GObjectPtr<WebKitURISchemeResponse> new_scheme_response(std::string body);

}  // namespace casement::gtk
