// A small application on the framework for the end-to-end tests: its app URL comes from the
// environment (a page served by the test driver), and its commands exercise the bridge.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <casement/app.hpp>
#include <casement/commands.hpp>
#include <nlohmann/json.hpp>
#include <sys/try.hpp>

#include "../../casement/src/gtk/state.hpp"

#ifdef CASEMENT_E2E_ASSETS
#include <brotli/encode.h>
#endif

namespace {

casement::AllowedCommand local_main() {
    casement::AllowedCommand entry;
    entry.origin.kind = casement::Origin::Kind::Local;
    entry.windows = {"main"};
    return entry;
}

// A 2 x 2 window icon: red, green, blue, and a transparent corner.
constexpr std::uint8_t kIcon[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 0, 0, 0, 0};

// A page served on the asset scheme (stored compressed, as the context's asset table holds
// its content): a local page by its scheme, so its calls pass.
void add_asset_page(casement::AppContext& context, const std::string& app_url) {
#ifdef CASEMENT_E2E_ASSETS
    // The page reports each result by POSTing JSON to the driver's "report" path under app_url:
    // first the outcome of invoking e2e_echo from this asset page, then the HTTP status of
    // fetching an asset that is not in the table.
    const std::string html =
        "<!doctype html><script>(async () => {"
        "const report = (name, data) => fetch('" +
        app_url +
        "report', {method: 'POST', "
        "body: JSON.stringify(Object.assign({name: name}, data))});"
        "try { await report('asset:echo', {ok: true, value: await "
        "window.__CASEMENT__.invoke('e2e_echo', {asset: true})}); }"
        "catch (e) { await report('asset:echo', {ok: false, value: e}); }"
        "const missing = await fetch('/missing.html');"
        "await report('asset:missing', {ok: true, value: missing.status});"
        "})();</script>";
    // BrotliEncoderMaxCompressedSize gives the worst-case output length, so one encode call always
    // has room; size is in/out, the buffer's capacity going in and the bytes written coming out.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(html.size()));
    std::size_t size = out.size();
    // If compression fails, nothing is stored and "/asset.html" stays absent from the asset table,
    // so the page's calls never run.
    if (BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                              html.size(), reinterpret_cast<const std::uint8_t*>(html.data()),
                              &size, out.data())) {
        // Trims the buffer to the compressed length, so only the stream's own bytes are stored
        // under the path.
        out.resize(size);
        context.assets.assets["/asset.html"] = std::move(out);
    }
#else
    (void)context;
    (void)app_url;
#endif
}

// Builds the whole configuration: a main window, plus a second window labelled "other" only when
// other_url is non-null, and the access grants for every test command.
casement::AppContext make_context(const std::string& app_url, const char* other_url) {
    casement::AppContext context;
    context.config.identifier = "test.casement.e2e";
    context.config.product_name = "casement e2e";
    context.config.version = "0.3.1";
    context.config.app_url = app_url;
    // 2 x 2 pixels of RGBA at four bytes each matches the 16 bytes of kIcon.
    context.default_window_icon = casement::WindowIcon{kIcon, 2, 2};
    add_asset_page(context, app_url);
    casement::WindowSettings main;
    main.title = "casement e2e";
    main.width = 1024;
    main.height = 700;
    main.drag_drop_enabled = false;
    main.min_width = 320;
    main.min_height = 240;
    context.config.windows.push_back(main);
    if (other_url) {
        casement::WindowSettings other;
        other.label = "other";
        other.url = other_url;
        context.config.windows.push_back(other);
    }
    // Each key gets the same single grant from local_main(), so these commands pass only for local
    // pages calling from window "main".
    for (const char* key : {"e2e_echo",
                            "e2e_bytes",
                            "e2e_emit",
                            "e2e_exit",
                            "e2e_big",
                            "e2e_raw",
                            "e2e_hold",
                            "e2e_drop",
                            "e2e_throw",
                            "e2e_close",
                            "e2e_restart",
                            "e2e_open",
                            "e2e_drag_file",
                            "plugin:event|listen",
                            "plugin:event|unlisten",
                            "plugin:event|emit",
                            "plugin:event|emit_to",
                            "plugin:path|no_such",
                            "plugin:tray|new",
                            "plugin:e2e_late|ping"})
        context.access_table.allowed[key] = {local_main()};
    // e2e_denied has no handler here; its entry in the denied table covers local calls from
    // "main".
    context.access_table.denied["e2e_denied"] = {local_main()};
    // More keys for `main`, comma-separated (the built-in plug-ins' cases grant their own).
    if (const char* grant = std::getenv("CASEMENT_E2E_GRANT")) {
        std::string keys = grant;
        // Splits on commas, skipping empty pieces; the loop runs while at <= size so the last
        // piece is still read. Example "a,,b": at=0 gives "a", at=2 finds comma 2 and skips, at=3
        // reaches the end (4) and gives "b", then at=5 stops.
        for (std::size_t at = 0; at <= keys.size();) {
            const auto comma = std::min(keys.find(',', at), keys.size());
            if (comma > at)
                context.access_table.allowed[keys.substr(at, comma - at)] = {local_main()};
            at = comma + 1;
        }
    }
    return context;
}

// A function-local static holds the URI between start_file_drag and the drag-data-get callback,
// which has no other way to receive it; a new drag overwrites it.
std::string& dragged_uri() {
    static std::string uri;
    return uri;
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    // gtk_selection_data_set_uris expects a null-terminated array, hence the trailing nullptr.
    const gchar* uris[] = {dragged_uri().c_str(), nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// Drags with the pointer in small steps, once the source window is mapped.
gboolean run_drag(gpointer) {
    // The press at (1350, 90) lands inside the source window placed at (1300, 40) with a 120 x 120
    // size; the short moves after mousedown start the drag before it travels left and is released
    // over the main window.
    const char* argv[] = {"sh", "-c",
                          "xdotool mousemove 1350 90 sleep 0.2 mousedown 1 sleep 0.2 "
                          "mousemove 1340 100 sleep 0.2 mousemove 1200 200 sleep 0.2 "
                          "mousemove 600 300 sleep 0.3 mousemove 500 320 sleep 0.5 mouseup 1",
                          nullptr};
    // Runs through the shell found on PATH without waiting for it; spawn failures are ignored.
    g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                  nullptr, nullptr);
    // G_SOURCE_REMOVE makes the timeout fire only once per drag.
    return G_SOURCE_REMOVE;
}

// Opens a small window that offers `uri` as a dragged file, and drags it onto the main window.
void start_file_drag(std::string uri) {
    dragged_uri() = std::move(uri);
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
    gtk_window_move(GTK_WINDOW(source), 1300, 40);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    // One target, "text/uri-list", with flags 0 and info 0; it matches the list set in
    // on_drag_data_get.
    static const GtkTargetEntry kTargets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    gtk_widget_show_all(source);
    // The 500 ms delay gives the source window time to be mapped before the pointer presses on it.
    g_timeout_add(500, run_drag, nullptr);
}

using casement::RunsOn;
using casement::Takes;
// A body gets the call's JSON arguments (an empty object for none and for a bytes payload).
using Body = void (*)(const casement::AppHandle&, casement::Invoke&, const nlohmann::json&,
                      const casement::Bytes*);
using Command = casement::Command<Body>;

// Each entry names a command, the thread its body runs on and what payload it accepts; handle
// passes this table to casement::run_command.
constexpr casement::CommandTable kCommands{std::array{
    Command{"e2e_big", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                // Answers a JSON string of size 'x' characters; size 1024 gives 1026 bytes once
                // dump adds the quotes.
                const auto size = args.value("size", std::size_t{1024});
                call.reply.resolve(nlohmann::json(std::string(size, 'x')).dump());
            }},
    Command{"e2e_bytes", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, const nlohmann::json&,
               const casement::Bytes* bytes) {
                // bytes is null when the payload was JSON, so a JSON call is rejected here.
                if (!bytes) return call.reply.reject_message("expected bytes");
                call.reply.resolve(nlohmann::json{{"bytes", *bytes}}.dump());
            }},
    Command{"e2e_close", RunsOn::MainThread, Takes::JsonOrBytes,
            // Closes a window as its user would (test only: reaches into the backend).
            [](const casement::AppHandle& app, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                // A missing label becomes an empty string, which is then looked up like any other
                // label.
                const auto label = args.value("label", std::string());
                auto& webviews = casement::gtk::state().webviews;
                const auto found = webviews.find(label);
                if (found == webviews.end()) return call.reply.reject_message("no such window");
                // The pointer is copied out before replying so the closure holds only the widget,
                // not the map entry.
                GtkWidget* window = found->second.window;
                // The reply is resolved before the close is requested.
                call.reply.resolve("null");
                app.run_on_main([window] { gtk_window_close(GTK_WINDOW(window)); });
            }},
    Command{"e2e_drag_file", RunsOn::MainThread, Takes::JsonOrBytes,
            // Drags a file from a small source window onto the main window with the X test
            // extension (xdotool), as a user dropping a file from a file manager would.
            [](const casement::AppHandle&, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                start_file_drag(args.value("uri", std::string("file:///etc/hostname")));
                call.reply.resolve("null");
            }},
    Command{"e2e_drop", RunsOn::Worker, Takes::Nothing,
            // The call ends on the worker without an answer.
            [](const casement::AppHandle&, casement::Invoke&, const nlohmann::json&,
               const casement::Bytes*) {}},
    Command{"e2e_echo", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, const nlohmann::json&,
               const casement::Bytes*) {
                // Uses call.json() rather than args, so any JSON value, including a non-object, is
                // echoed as sent; a bytes payload has no JSON and is rejected.
                if (!call.json()) return call.reply.reject_message("expected JSON");
                call.reply.resolve(*call.json());
            }},
    Command{"e2e_emit", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle& app, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                // Defaults send three events right away: with count 3, delay 0 and every 0, the
                // payloads are {"n":0}, {"n":1}, {"n":2}.
                const int count = args.value("count", 3);
                const int delay = args.value("delay", 0);  // ms before the first event
                const int every = args.value("every", 0);  // ms between events
                const auto event = args.value("event", std::string("e2e:tick"));
                // Emitted from a runtime worker: the events cross to the main loop in order.
                app.spawn([app, count, delay, every, event] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    for (int i = 0; i < count; ++i) {
                        // The pause comes only between events; the first waits only for delay.
                        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(every));
                        app.emit(event, nlohmann::json{{"n", i}}.dump());
                    }
                });
                // Resolves at once, so the promise settles before the spawned worker finishes
                // emitting.
                call.reply.resolve("null");
            }},
    Command{"e2e_exit", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle& app, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                call.reply.resolve("null");
                // args is always an object after handle's normalisation; get<int> throws if "code"
                // is not a number, and the exit code defaults to 0.
                app.exit(args.is_object() && args.contains("code") ? args["code"].get<int>() : 0);
            }},
    Command{"e2e_hold", RunsOn::Worker, Takes::JsonOrBytes,
            // Answers from a runtime worker after a while.
            [](const casement::AppHandle&, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                const int ms = args.value("ms", 50);
                // A missing tag becomes JSON null, and it is echoed back as it was sent.
                const auto tag = args.value("tag", nlohmann::json());
                const auto pad = args.value("pad", std::size_t{0});  // a larger answer
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                nlohmann::json answer{{"from", "worker"}, {"tag", tag}};
                // pad 0 leaves the "pad" field out of the answer.
                if (pad) answer["pad"] = std::string(pad, 'x');
                call.reply.resolve(answer.dump());
            }},
    Command{"e2e_open", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle& app, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                casement::WindowSettings settings;
                settings.label = args.value("label", std::string("late"));
                settings.url = args.value("url", std::string("index.html"));
                // A failed window creation rejects with the error's message text.
                if (auto ok = app.create_window(settings); !ok)
                    return call.reply.reject_message(ok.error().message);
                call.reply.resolve("null");
            }},
    Command{"e2e_raw", RunsOn::MainThread, Takes::JsonOrBytes,
            // Answers with the JSON text it is given, as it is, resolved or rejected; or, with
            // "encoded", as an encoder's own answer, its first "x" made a byte that is not UTF-8
            // when "breakUtf8" is set.
            [](const casement::AppHandle&, casement::Invoke& call, const nlohmann::json& args,
               const casement::Bytes*) {
                // The text is passed through unparsed, so the default answer is JSON null.
                auto text = args.value("text", std::string("null"));
                if (args.value("reject", false)) {
                    call.reply.reject(text);
                } else if (args.value("encoded", false)) {
                    // Only the first 'x' changes, and only when breakUtf8 is set; "\"xy\"" becomes
                    // a quote, the 0xff byte, then y and a quote.
                    if (const auto x = text.find('x');
                        args.value("breakUtf8", false) && x != std::string::npos)
                        text[x] = '\xff';
                    call.reply.resolve(casement::EncodedJson{std::move(text)});
                } else {
                    call.reply.resolve(text);
                }
            }},
    Command{"e2e_restart", RunsOn::MainThread, Takes::Nothing,
            [](const casement::AppHandle& app, casement::Invoke& call, const nlohmann::json&,
               const casement::Bytes*) {
                call.reply.resolve("null");
                // The reply is resolved before app.restart() is called.
                app.restart();
            }},
    Command{"e2e_throw", RunsOn::MainThread, Takes::Nothing,
            [](const casement::AppHandle&, casement::Invoke&, const nlohmann::json&,
               const casement::Bytes*) { throw std::runtime_error("the handler threw"); }},
}};

// Looks the call up in kCommands, parses its payload with parse_json_payload and, through the
// adapter, calls the matching body.
bool handle(const casement::AppHandle& app, casement::Invoke& call) {
    return casement::run_command<nlohmann::json>(
        kCommands, &casement::parse_json_payload, app, call,
        [](Body body, const casement::AppHandle& app, casement::Invoke& call,
           const casement::Arguments<nlohmann::json>& taken) {
            // taken.json() is null for a bytes payload.
            const nlohmann::json* args = taken.json();
            // Any non-object value, as well as no JSON at all, becomes an empty object, so the
            // bodies' args.value lookups always see an object.
            body(app, call, args && args->is_object() ? *args : nlohmann::json::object(),
                 taken.bytes());
        });
}

// Registered by the setup step while the application runs.
class LatePlugin final : public casement::Plugin {
  public:
    std::string_view name() const override { return "e2e_late"; }
    bool handle(const casement::AppHandle&, casement::Invoke& call) override {
        // Returning false for other commands leaves them unhandled by this plug-in.
        if (call.command != "ping") return false;
        // The raw literal is already encoded JSON: the string "pong" with its quotes.
        call.reply.resolve(R"("pong")");
        return true;
    }
    // The script sets a global flag that tests can read in the page to see that the late plug-in's
    // script was injected.
    std::string page_script() const override { return "window.__E2E_LATE__ = true;"; }
};

// Fails its initialisation, for the start-up failure test.
class FailingPlugin final : public casement::Plugin {
  public:
    std::string_view name() const override { return "e2e_bad"; }
    std::expected<void, casement::Error> initialize(const casement::AppHandle&,
                                                    const nlohmann::json&) override {
        // Every initialisation attempt fails with a PluginInitialization error.
        return std::unexpected(casement::Error{
            casement::Error::Kind::PluginInitialization, "Permission denied (os error 13)", {}});
    }
    bool handle(const casement::AppHandle&, casement::Invoke&) override { return false; }
};

}  // namespace

int main() {
    // Empty when CASEMENT_E2E_FAIL is unset; "plugin" and "setup" are the values that change the
    // start-up.
    const std::string fail =
        std::getenv("CASEMENT_E2E_FAIL") ? std::getenv("CASEMENT_E2E_FAIL") : "";
    const char* app_url = std::getenv("CASEMENT_E2E_APP_URL");
    // Without an app URL there is no page to load, so the process exits with status 2 before
    // building anything.
    if (!app_url) {
        std::fputs("CASEMENT_E2E_APP_URL is not set\n", stderr);
        return 2;
    }
    casement::Builder builder;
    // The failing plug-in is added only for the "plugin" case, so its initialisation error
    // surfaces during start-up.
    if (fail == "plugin") builder.plugin(std::make_unique<FailingPlugin>());
    builder.invoke_handler(handle).setup(
        [fail](const casement::AppHandle& app) -> std::expected<void, casement::Error> {
            if (fail == "setup") {
                return std::unexpected(
                    casement::Error{casement::Error::Kind::Setup, "bad updater settings", {}});
            }
            // TRY returns the register_plugin error from setup, which fails the start-up the same
            // way as the "setup" case.
            TRY(app.register_plugin(std::make_unique<LatePlugin>()));
            return {};
        });
    // build consumes the builder, hence std::move.
    auto app =
        std::move(builder).build(make_context(app_url, std::getenv("CASEMENT_E2E_OTHER_URL")));
    if (!app) {
        // Any start-up error, including the plug-in and setup failures, ends the process through
        // fatal with the error's debug text.
        casement::fatal("error while running casement application: " + app.error().debug());
    }
    app->run();
}
