// The bare engine: one window, one web view and one custom URI scheme whose handler answers at
// once, with none of the shell's code. A page served by bench/engine_bench.py times the same
// payloads here as through the shell, so each figure of the shell can be set against what the
// engine itself costs for the same bytes.
//
// Usage: engine_probe URL. The scheme `probe` is secure and CORS-enabled; every call is a POST
// (an OPTIONS preflight gets the same headers and no body):
//   probe://localhost/small             the body read, a small JSON answer
//   probe://localhost/request           the body read whole into memory, answer null
//   probe://localhost/make?name=X&kind=listing|text&bytes=N
//                                       keeps about N bytes of JSON under X: a listing-shaped
//                                       {"files":[...]} or a read-shaped {"content":"..."};
//                                       answers {"bytes": its size, "ascii": whether it is all
//                                       ASCII already}
//   probe://localhost/keep?name=X       keeps the request body as the JSON under X
//   probe://localhost/reply?name=X      answers the JSON of X as the response body
//   probe://localhost/script?name=X&as=literal|named|call|ascii|string
//                                       hands the JSON of X to the page by script evaluation:
//                                       literal: the call's only argument,
//                                         window.__probeReply(<json>); (kept, the same text
//                                         each time);
//                                       named: the same after a statement that names the call,
//                                         a new id each time,
//                                         window.__probeId="probe-N";window.__probeReply(<json>);
//                                       call: after other arguments, a new id each time, as an
//                                         answer script must name its call,
//                                         window.__probeReplyWith("probe-N",true,<json>);
//                                       ascii: as named, with every character of the JSON
//                                         beyond ASCII written as a \u escape (when it has such
//                                         characters: a script all in ASCII the engine holds in
//                                         8-bit units, any other in 16-bit ones);
//                                       string: as a string for the page to parse, a new id
//                                         each time, window.__probeReplyText("probe-N",'<json>');
//                                       then finishes the request with 202 and no body.
//                                       The engine keeps the compiled code of a script it saw
//                                       before: a script that differs on each call pays for its
//                                       parse every time, as the shell's answers do.
//   probe://localhost/exit              answers, then ends the program
// Kept texts are built once, so a timed call costs only the engine's road (and, for the scripts
// that carry an id, the one copy that puts the id in).
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Kept {
    std::string json;
    std::string literal_script;  // window.__probeReply(<json>);
    std::string escaped;         // the JSON as the body of a single-quoted string
    std::string ascii;  // the JSON with each character beyond ASCII as \uXXXX; empty when all ASCII
};

// `json` with each character beyond ASCII (valid UTF-8) as a \u escape, one beyond U+FFFF as
// its two surrogates. Such characters stand only inside strings, where the escape means the same.
std::string ascii_json(const std::string& json) {
    std::string out;
    out.reserve(json.size() + json.size() / 4);
    const auto escape = [&](unsigned unit) {
        static const char hex[] = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < json.size();) {
        const auto lead = static_cast<unsigned char>(json[i]);
        if (lead < 0x80) {
            out += json[i++];
            continue;
        }
        const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        unsigned code = lead & (0x7Fu >> length);
        for (int k = 1; k < length; ++k) code = (code << 6) | (json[i + k] & 0x3F);
        i += length;
        if (code >= 0x10000) {
            escape(0xD800 + ((code - 0x10000) >> 10));
            escape(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            escape(code);
        }
    }
    return out;
}

std::map<std::string, std::unique_ptr<Kept>>& kept() {
    static std::map<std::string, std::unique_ptr<Kept>> all;
    return all;
}

WebKitWebView* the_view = nullptr;

// A listing as the shell encodes one: {"files":[{path, mtimeMs, sizeBytes, contentHash}, ...]},
// entries named like those of the benchmarks' notes vault, until about `bytes` bytes.
std::string listing_json(std::size_t bytes) {
    std::string out = "{\"files\":[";
    out.reserve(bytes + 256);
    char entry[256];
    for (unsigned n = 0; out.size() + 2 < bytes; ++n) {
        const int length = std::snprintf(
            entry, sizeof entry,
            "%s{\"path\":\"top%u/sub%u/note-%u.md\",\"mtimeMs\":%llu,\"sizeBytes\":%u,"
            "\"contentHash\":\"%016llx\"}",
            n ? "," : "", n / 1000, (n / 100) % 10, n % 100, 1730000000000ULL + n * 7919ULL,
            1000 + (n * 2654435761u) % 9000, 0x9e3779b97f4a7c15ULL * (n + 1));
        out.append(entry, static_cast<std::size_t>(length));
    }
    out += "]}";
    return out;
}

// A read answer: {"content":"<note text>","mtimeMs":...,"contentHash":"..."}, the text with
// some multi-byte characters and line breaks (escaped as \n), about `bytes` bytes in all.
std::string text_json(std::size_t bytes) {
    static const std::string line =
        "- a line of a note with a \xE2\x82\xAC sign and \xC3\xA9 accents\\n";
    std::string out = "{\"content\":\"";
    out.reserve(bytes + line.size() + 64);
    while (out.size() + line.size() + 60 < bytes) out += line;
    out += "\",\"mtimeMs\":1730000000000,\"contentHash\":\"0123456789abcdef\"}";
    return out;
}

std::unique_ptr<Kept> keep(std::string json) {
    auto k = std::make_unique<Kept>();
    k->json = std::move(json);
    k->literal_script.reserve(k->json.size() + 32);
    k->literal_script = "window.__probeReply(";
    k->literal_script += k->json;
    k->literal_script += ");";
    // A text all in ASCII already is not kept twice.
    if (std::any_of(k->json.begin(), k->json.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        k->ascii = ascii_json(k->json);
    // Compact JSON has no raw control characters; only the quote and the backslash need escapes
    // inside a single-quoted JavaScript string.
    std::string& s = k->escaped;
    s.reserve(k->json.size() + k->json.size() / 8);
    for (const char c : k->json) {
        if (c == '\\' || c == '\'') s += '\\';
        s += c;
    }
    return k;
}

void finish(WebKitURISchemeRequest* request, int status, GInputStream* stream, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "86400");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// Answers `text`, which must outlive the response (a kept text or a literal).
void answer_static(WebKitURISchemeRequest* request, int status, const std::string& text) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr);
    finish(request, status, stream, static_cast<gint64>(text.size()));
    g_object_unref(stream);
}

void answer_copy(WebKitURISchemeRequest* request, int status, std::string text) {
    auto* held = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish(request, status, stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The whole body, into one buffer reused across calls (a handler needs the bytes together),
// grown without filling.
std::string_view read_body(WebKitURISchemeRequest* request) {
    static std::unique_ptr<char[]> buffer;
    static std::size_t capacity = 0;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return {};
    constexpr std::size_t kChunk = 1u << 20;
    std::size_t size = 0;
    for (;;) {
        if (capacity - size < kChunk) {
            const std::size_t bigger = std::max(2 * capacity, size + kChunk);
            auto grown = std::make_unique_for_overwrite<char[]>(bigger);
            if (size) std::memcpy(grown.get(), buffer.get(), size);
            buffer = std::move(grown);
            capacity = bigger;
        }
        gsize got = 0;
        const gboolean ok =
            g_input_stream_read_all(stream, buffer.get() + size, kChunk, &got, nullptr, nullptr);
        if (!ok) break;
        size += got;
        if (got < kChunk) break;
    }
    g_object_unref(stream);
    return {buffer.get(), size};
}

std::string query_value(GHashTable* params, const char* key) {
    const auto* value =
        params ? static_cast<const char*>(g_hash_table_lookup(params, key)) : nullptr;
    return value ? value : "";
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
    static const std::string kSmall = "\"0.1.0-beta\"";
    static const std::string kNull = "null";
    static const std::string kEmpty;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_str_equal(method, "OPTIONS")) return answer_static(request, 204, kEmpty);

    const std::string path = webkit_uri_scheme_request_get_path(request);
    const std::string_view body = read_body(request);
    if (path == "/small") return answer_static(request, 200, kSmall);
    if (path == "/request") return answer_static(request, 200, body.empty() ? kEmpty : kNull);
    if (path == "/exit") {
        answer_static(request, 200, kNull);
        g_timeout_add(
            50,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return;
    }

    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    const char* query = uri ? g_uri_get_query(uri) : nullptr;
    GHashTable* params =
        query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
    const std::string name = query_value(params, "name");
    const std::string kind = query_value(params, "kind");
    const std::string as = query_value(params, "as");
    const std::size_t bytes = std::strtoull(query_value(params, "bytes").c_str(), nullptr, 10);
    if (params) g_hash_table_unref(params);
    if (uri) g_uri_unref(uri);

    if (path == "/make" || path == "/keep") {
        std::string json = path == "/keep"  ? std::string(body)
                           : kind == "text" ? text_json(bytes)
                                            : listing_json(bytes);
        auto k = keep(std::move(json));
        const std::string size = std::to_string(k->json.size());
        const bool ascii = k->ascii.empty();
        kept()[name] = std::move(k);
        return answer_copy(request, 200,
                           "{\"bytes\":" + size + ",\"ascii\":" + (ascii ? "true" : "false") + "}");
    }
    const auto found = kept().find(name);
    if (found == kept().end()) return answer_copy(request, 404, "\"nothing kept as " + name + "\"");
    const Kept& k = *found->second;
    if (path == "/reply") return answer_static(request, 200, k.json);
    if (path == "/script") {
        static unsigned calls = 0;
        static std::string fresh;
        const std::string id = "\"probe-" + std::to_string(++calls) + "\"";
        if (as == "call") {
            fresh.clear();
            fresh.reserve(k.json.size() + 64);
            fresh += "window.__probeReplyWith(" + id + ",true,";
            fresh += k.json;
            fresh += ");";
        } else if (as == "named" || as == "ascii") {
            const std::string& json = as == "ascii" && !k.ascii.empty() ? k.ascii : k.json;
            fresh.clear();
            fresh.reserve(json.size() + 64);
            fresh += "window.__probeId=" + id + ";window.__probeReply(";
            fresh += json;
            fresh += ");";
        } else if (as == "string") {
            fresh.clear();
            fresh.reserve(k.escaped.size() + 64);
            fresh += "window.__probeReplyText(" + id + ",'";
            fresh += k.escaped;
            fresh += "');";
        }
        const std::string& script = as == "literal" ? k.literal_script : fresh;
        g_object_ref(request);
        webkit_web_view_evaluate_javascript(
            the_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* pending = static_cast<WebKitURISchemeRequest*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) g_object_unref(value);
                if (error) {
                    answer_copy(pending, 500, std::string("\"") + error->message + "\"");
                    g_error_free(error);
                } else {
                    answer_static(pending, 202, kEmpty);
                }
                g_object_unref(pending);
            },
            request);
        return;
    }
    answer_copy(request, 404, "\"no such probe call\"");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: engine_probe URL\n", stderr);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "probe", on_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "probe");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "probe");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    the_view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(the_view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
