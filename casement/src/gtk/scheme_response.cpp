#include "gtk/scheme_response.hpp"

namespace casement::gtk {

WebKitURISchemeResponse* new_scheme_response(std::string body) {
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The response holds the stream, and the stream the bytes.
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return response;
}

}  // namespace casement::gtk
