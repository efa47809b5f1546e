// The asset scheme casement://localhost/<path>: serves the context's web-asset table, whose
// contents are stored Brotli-compressed. A path the table does not hold gets 404.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/scheme_response.hpp"
#include "gtk/state.hpp"

#ifdef CASEMENT_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace casement::gtk {
namespace {

// Inflates one stored asset in 64 KiB steps, looping while the decoder reports its buffer full.
// Any other end than success gives nullopt, including damaged data and input that stops
// mid-stream. Built without CASEMENT_HAVE_BROTLI it gives nullopt for every input, so each asset
// that is found is answered with 500.
std::optional<std::string> decompress(const std::vector<std::uint8_t>& data) {
#ifdef CASEMENT_HAVE_BROTLI
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::size_t in_left = data.size();
    const std::uint8_t* in = data.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[65536];
        std::size_t out_left = sizeof buffer;
        std::uint8_t* next = buffer;
        result = BrotliDecoderDecompressStream(state, &in_left, &in, &out_left, &next, nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - out_left);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
#else
    (void)data;
    return std::nullopt;
#endif
}

void respond(WebKitURISchemeRequest* request, int status, std::string body, const char* type) {
    // The status and content type are set on the response before the request is finished with it.
    const auto response = new_scheme_response(std::move(body));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& core = *static_cast<detail::AppCore*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const GUriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
    const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    std::string path = parsed ? g_uri_get_path(parsed.get()) : "";
    const bool our_host =
        host && g_ascii_strcasecmp(host, std::string(detail::kAssetHost).c_str()) == 0;
    if (path.empty() || path == "/") path = "/index.html";

    const auto& assets = core.context.assets.assets;
    auto found = assets.find(path);
    // Keys may be stored with or without the leading slash: "/app.js" is tried first, then
    // "app.js".
    if (found == assets.end()) found = assets.find(path.substr(1));
    // A host other than localhost (compared ignoring case) gets 404 even when the path is in the
    // table.
    if (!our_host || found == assets.end()) {
        respond(request, 404, "not found", "text/plain");
        return;
    }
    auto content = decompress(found->second);
    if (!content) {
        respond(request, 500, "the asset could not be decoded", "text/plain");
        return;
    }
    // The MIME type is guessed from the path's name alone, with no content sniffed; an unknown
    // type falls back to application/octet-stream.
    const GCharPtr type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    const GCharPtr mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    respond(request, 200, std::move(*content), mime ? mime.get() : "application/octet-stream");
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, detail::AppCore& core) {
    const std::string scheme(detail::kAssetScheme);
    // `core` is the handler's data with no destroy notify, so it must outlive the context; the
    // scheme is registered as secure and CORS-enabled.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_asset_request, &core,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace casement::gtk
