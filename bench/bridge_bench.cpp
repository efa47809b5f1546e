// Bridge benchmark: a page in the real web view times calls through invoke against the bare
// transport (a raw fetch to a scheme whose native handler does nothing) in the same run.
// Driven by bench/bridge_bench.py, which serves the page and prints the figures.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <casement/app.hpp>

#include "../casement/src/gtk/state.hpp"

namespace {

// The bare transport: answers every request at once, with "null" or, for the path /big, a
// JSON string of 5 MiB. Its body is read and dropped as the bridge would read it.
void on_raw_request(WebKitURISchemeRequest* request, gpointer) {
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        static std::string buffer(1u << 20, '\0');  // the chunk size the bridge reads in
        while (g_input_stream_read(body, buffer.data(), buffer.size(), nullptr, nullptr) > 0) {
        }
        g_object_unref(body);
    }
    static const std::string kBig = "\"" + std::string(5u << 20, 'x') + "\"";
    const bool big = g_str_equal(webkit_uri_scheme_request_get_path(request), "/big");
    GInputStream* stream = g_memory_input_stream_new_from_data(big ? kBig.data() : "null",
                                                               big ? kBig.size() : 4, nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, big ? static_cast<gint64>(kBig.size()) : 4);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

int main() {
    const char* app_url = std::getenv("CASEMENT_BENCH_APP_URL");
    if (!app_url) {
        std::fputs("CASEMENT_BENCH_APP_URL is not set\n", stderr);
        return 2;
    }
    casement::AppContext context;
    context.config.app_url = app_url;
    context.config.windows.push_back(casement::WindowSettings{});
    casement::AllowedCommand entry;
    entry.windows = {"main"};
    for (const char* key : {"bench_empty", "bench_big", "bench_exit"})
        context.access_table.allowed[key] = {entry};

    casement::Builder builder;
    builder.enable_default_menu(false).invoke_handler(
        [](const casement::AppHandle& app, casement::Invoke& call) {
            if (call.command == "bench_empty") {
                call.reply.resolve("null");
            } else if (call.command == "bench_big") {
                call.reply.resolve("\"" + std::string(5u << 20, 'x') + "\"");
            } else if (call.command == "bench_exit") {
                call.reply.resolve("null");
                app.exit(0);
            } else {
                return false;
            }
            return true;
        });
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "build failed: %s\n", app.error().debug().c_str());
        return 1;
    }
    auto* web_context = casement::gtk::state().web_context;
    webkit_web_context_register_uri_scheme(web_context, "bench-raw", on_raw_request, nullptr,
                                           nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench-raw");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench-raw");
    app->run();
}
