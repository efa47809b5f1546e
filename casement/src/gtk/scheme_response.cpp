/*
 * Wraps a string as the body of a WebKit URI-scheme response without copying it: the string moves
 * to the heap, a GBytes points into it and frees it, and a memory stream serves those bytes.
 */
#include "gtk/scheme_response.hpp"

namespace casement::gtk {

GObjectPtr<WebKitURISchemeResponse> new_scheme_response(std::string body) {
    auto* held = new std::string(std::move(body));
    const GBytesPtr bytes(g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held));
    const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    // The response holds the stream, and the stream the bytes.
    return GObjectPtr<WebKitURISchemeResponse>(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
}

}  // namespace casement::gtk
