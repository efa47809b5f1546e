// The IPC scheme: each page call is a POST to casement-ipc://localhost/<command>. The origin
// of a call is the one the engine attaches (its Origin header), and the window is the web view
// the request came from; the page's own script supplies neither.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>

#include "core.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/scheme_response.hpp"
#include "gtk/state.hpp"
#include "json_ascii.hpp"
#include "json_text.hpp"
#include "reply_slot.hpp"

namespace casement::gtk {
namespace {

using namespace detail;

constexpr std::size_t kMaxBody = std::size_t{64} * 1024 * 1024;
// Answers at least this large go to the page by script, which the engine takes in faster than
// a response body it reads in small chunks; below it the two are about even.
constexpr std::size_t kScriptRoadBytes = std::size_t{128} * 1024;

enum Status { kResolved = 200, kByScript = 202, kRejected = 400 };

void finish(WebKitURISchemeRequest* request, int status, std::string body) {
    const auto response = new_scheme_response(std::move(body));
    webkit_uri_scheme_response_set_status(
        response.get(), status,
        status == kRejected ? "Rejected" : (status == kByScript ? "Accepted" : "OK"));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
    soup_message_headers_append(headers, "Access-Control-Max-Age", "86400");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void reject_now(WebKitURISchemeRequest* request, std::string_view message) {
    finish(request, kRejected, json_string(message));
}

// One pending request, released on the main thread whichever thread drops it last.
struct Pending {
    Pending(WebKitURISchemeRequest* request, WebKitWebView* view)
        : request(ref(request)), view(view) {}

    GObjectPtr<WebKitURISchemeRequest> request;
    GWeakPtr<WebKitWebView> view;
    std::string call_id;
    bool from_top = false;
    std::string origin;
};

std::shared_ptr<Pending> hold(WebKitURISchemeRequest* request, WebKitWebView* view,
                              std::string call_id, bool from_top, std::string origin) {
    auto* pending = new Pending(request, view);
    pending->call_id = std::move(call_id);
    pending->from_top = from_top;
    pending->origin = std::move(origin);
    return std::shared_ptr<Pending>(pending, [](Pending* p) {
        if (state().core && state().core->on_main_thread()) {
            delete p;
        } else {
            post_to_main([p] { delete p; });
        }
    });
}

// On the main thread: answers the page, or drops the answer when the web view is gone.
void answer(const std::shared_ptr<Pending>& pending, bool ok, std::string json_text,
            AnswerText kind) {
    const auto view = pending->view.lock();
    if (!view) return;  // the web view is gone: nobody waits for this answer
    const char* page = committed_page(view.get());
    const bool script_road = json_text.size() >= kScriptRoadBytes && pending->from_top &&
                             !pending->call_id.empty() && page &&
                             access::same_origin(pending->origin, page);
    if (!script_road) {
        finish(pending->request.get(), ok ? kResolved : kRejected, std::move(json_text));
        return;
    }
    // One call whose only argument is a JSON object: the engine reads a script of that shape
    // with its JSON parser instead of compiling it as a program, many times faster for a large
    // answer. The value sits in brackets, so that it is checked in place as the one element of
    // an array. The script needs no guard on the page's address: the page's `reply` keeps an
    // answer only for an open call of its own document, and a document that replaced the
    // caller's (a foreign page, or the same page loaded again) has none of the caller's ids.
    constexpr std::string_view head = "window.__CASEMENT_INTERNALS__.reply({\"id\":";
    constexpr std::string_view resolved = ",\"ok\":true,\"value\":[";
    constexpr std::string_view rejected = ",\"ok\":false,\"value\":[";
    constexpr std::string_view tail = "]});";
    std::string prefix(head);
    prefix += json_string(pending->call_id);
    prefix += ok ? resolved : rejected;
    const std::size_t value_at = prefix.size() - 1;
    // The answer becomes the script in its own buffer: when that has room for the rest (the
    // shell's large answers leave it), the answer moves back behind the head where it lies
    // instead of being copied into a new buffer.
    std::string script = std::move(json_text);
    const std::size_t answer_size = script.size();
    script.reserve(prefix.size() + answer_size + tail.size() + kJsonPadding);
    script.insert(0, prefix);
    script += tail;
    std::size_t length = script.size();
    // Readable bytes behind the value for the check; not part of the script.
    script.append(kJsonPadding, ' ');
    // An encoder's own answer has its structure by construction; the script still takes only
    // UTF-8 from it. Any other answer is checked value by value.
    const std::string_view bracketed =
        std::string_view(script).substr(value_at, length - (tail.size() - 1) - value_at);
    const auto check = kind == AnswerText::Encoded ? JsonElementCheck{valid_utf8(bracketed), false}
                                                   : check_json_element(bracketed);
    if (!check.valid) {
        finish(pending->request.get(), kRejected,
               json_string("the command's answer is not valid JSON"));
        return;
    }
    if (check.proto_key) {
        // A script would make such a member the object's prototype: the response keeps it a
        // member, as the page's JSON.parse reads it.
        script.resize(prefix.size() + answer_size);
        script.erase(0, prefix.size());
        finish(pending->request.get(), ok ? kResolved : kRejected, std::move(script));
        return;
    }
    // In ASCII alone when that is less for the engine to take in (json_ascii.hpp).
    if (auto ascii = ascii_form_if_smaller(std::string_view(script).substr(0, length))) {
        script = std::move(*ascii);
        length = script.size();
    }
    auto* keep = new std::shared_ptr<Pending>(pending);
    webkit_web_view_evaluate_javascript(
        view.get(), script.data(), static_cast<gssize>(length), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user_data) {
            const std::unique_ptr<std::shared_ptr<Pending>> held(
                static_cast<std::shared_ptr<Pending>*>(user_data));
            GErrorPtr error;
            const GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
                WEBKIT_WEB_VIEW(source), result, error.out()));
            if (error) {
                finish((*held)->request.get(), kRejected,
                       json_string(std::string("the answer could not be delivered: ") +
                                   error.message_or("")));
            } else {
                finish((*held)->request.get(), kByScript, "");
            }
        },
        keep);
}

// What the page script puts in a call's query: the call's id, whether it comes from the top
// frame, and the length of a JSON body in UTF-16 code units (its UTF-8 takes at most three bytes
// a unit), so that the body can be read into one buffer at once. The page says all of it; none
// of it decides who may call.
struct CallQuery {
    std::string call_id;
    bool from_top = false;
    std::optional<std::size_t> body_units;
};

CallQuery read_query(const char* uri) {
    CallQuery out;
    const char* start = uri ? std::strchr(uri, '?') : nullptr;
    if (!start) return out;
    ++start;
    const std::size_t length = std::strcspn(start, "#");
    const GHashTablePtr params(
        g_uri_parse_params(start, static_cast<gssize>(length), "&", G_URI_PARAMS_NONE, nullptr));
    if (!params) return out;
    const auto* id = static_cast<const char*>(g_hash_table_lookup(params.get(), "id"));
    const auto* top = static_cast<const char*>(g_hash_table_lookup(params.get(), "top"));
    const auto* units = static_cast<const char*>(g_hash_table_lookup(params.get(), "n"));
    if (id) out.call_id = id;
    out.from_top = top && g_str_equal(top, "1");
    if (units && *units) {
        const char* const end = units + std::strlen(units);
        std::size_t n = 0;
        const auto [stop, error] = std::from_chars(units, end, n);
        if (error == std::errc{} && stop == end) out.body_units = n;
    }
    return out;
}

// Reads the whole body, up to kMaxBody bytes, straight into the string it returns: into one
// buffer of the most bytes that `expected` (a byte count) allows, else into a buffer that grows.
// nullopt when the body is larger or unreadable.
std::optional<std::string> read_body(WebKitURISchemeRequest* request,
                                     std::optional<std::size_t> expected, std::string& error) {
    const GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    std::string body;
    if (!stream) return body;
    constexpr std::size_t kFirstRead = std::size_t{16} * 1024;
    // One byte beyond what is expected, so that the first read already meets the end.
    std::size_t want = expected ? std::min(*expected, kMaxBody) + 1 : kFirstRead;
    for (;;) {
        const std::size_t had = body.size();
        gsize got = 0;
        GErrorPtr gerror;
        gboolean ok = TRUE;
        body.resize_and_overwrite(had + want, [&](char* buffer, std::size_t) {
            ok = g_input_stream_read_all(stream.get(), buffer + had, want, &got, nullptr,
                                         gerror.out());
            return had + (ok ? got : 0);
        });
        if (!ok) {
            error = std::string("the request body could not be read: ") +
                    gerror.message_or("unknown error");
            return std::nullopt;
        }
        if (body.size() > kMaxBody) {
            error = "the request body is larger than " + std::to_string(kMaxBody) + " bytes";
            return std::nullopt;
        }
        if (got < want) break;
        want = std::min(std::max(body.size(), kFirstRead), kMaxBody + 1 - body.size());
    }
    return body;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer user_data) {
    AppCore& core = *static_cast<AppCore*>(user_data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_str_equal(method, "OPTIONS")) {
        finish(request, 204, "");
        return;
    }
    if (!method || !g_str_equal(method, "POST")) {
        reject_now(request, "IPC calls are POST requests");
        return;
    }
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* label = webview_label(view);
    if (!label) {
        reject_now(request, "the call does not come from a web view of this application");
        return;
    }

    const char* path = webkit_uri_scheme_request_get_path(request);
    const GCharPtr decoded(path && path[0] == '/' ? g_uri_unescape_string(path + 1, nullptr)
                                                  : nullptr);
    if (!decoded || !decoded.get()[0] || !g_utf8_validate(decoded.get(), -1, nullptr)) {
        reject_now(request, "the call names no command");
        return;
    }
    std::string key = decoded.get();

    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    // Without an Origin the caller is unknown; it is treated as remote with no address. The
    // engine gives the origin form (scheme://host[:port]); remote URL patterns see it as the
    // address of the site's root.
    std::string origin = origin_header ? origin_header : "";
    const std::string address =
        origin.empty() || origin == "null" || origin.ends_with('/') ? origin : origin + "/";
    // A frame of the app's own origin counts as local only inside a local top-level page.
    const char* page = committed_page(view);

    // The access decision comes first: a refused call gets its refusal and nothing of its
    // body is read or looked at.
    Invoke call;
    call.command = key;
    call.window_label = label;
    call.webview_label = label;
    auto route = decide(core, call, core.origins.classify_call(address, page ? page : ""));
    if (!route) {
        reject_now(request, route.error());
        return;
    }

    const char* content_type =
        headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
    const std::string type = content_type ? content_type : "";
    if (type != "application/json" && type != "application/octet-stream") {
        reject_now(request, "unsupported content type `" + type +
                                "`: a call carries application/json or application/octet-stream");
        return;
    }
    auto query = read_query(webkit_uri_scheme_request_get_uri(request));
    std::optional<std::size_t> expected;
    if (query.body_units && type == "application/json")
        expected = *query.body_units <= kMaxBody / 3 ? *query.body_units * 3 : kMaxBody;
    std::string error;
    auto body = read_body(request, expected, error);
    if (!body) {
        reject_now(request, error);
        return;
    }
    if (type == "application/json") {
        // Checked once, where the command takes it: parsed into the form its table says, or
        // refused as not valid JSON before any body runs.
        call.payload = std::move(*body);
    } else {
        call.payload = Bytes(body->begin(), body->end());
    }

    auto pending = hold(request, view, std::move(query.call_id), query.from_top, std::move(origin));
    ReplySlot::Deliver reply = [pending](bool ok, std::string json_text, AnswerText kind) {
        if (state().core->on_main_thread()) {
            answer(pending, ok, std::move(json_text), kind);
        } else {
            post_to_main([pending, ok, text = std::move(json_text), kind]() mutable {
                answer(pending, ok, std::move(text), kind);
            });
        }
    };
    call.reply = Reply(std::make_shared<ReplySlot>(std::move(key), std::move(reply)));
    deliver(core, std::move(*route), std::move(call));
}

}  // namespace

void register_ipc_scheme(WebKitWebContext* context, detail::AppCore& core) {
    const std::string scheme(kIpcScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_ipc_request, &core, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace casement::gtk
