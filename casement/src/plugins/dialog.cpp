// The dialog plug-in: message boxes and file pickers for pages, and the `Dialogs` state that
// native code uses to ask the user from a worker thread.
#include <future>

#include <nlohmann/json.hpp>

#include "ascii.hpp"
#include "backend.hpp"
#include "casement/commands.hpp"
#include "casement/dialog.hpp"

namespace casement {
namespace {

using nlohmann::json;
namespace backend = detail::backend;

// Routes the page's alert boxes to `message` and its confirm boxes to `confirm`. Both return at
// once: alert with nothing, confirm with false, since a page cannot wait for a native answer
// and a truthy stand-in (the call's promise) would let `if (confirm(...))` go ahead unasked.
constexpr const char* kPageScript = R"JS(
(function () {
  if (!window.__CASEMENT__) return;
  const invoke = window.__CASEMENT__.invoke;
  Object.defineProperty(window, 'alert', {
    configurable: true, writable: true,
    value: function (message) {
      invoke('plugin:dialog|message', { message: String(message === undefined ? '' : message) })
        .catch(function () {});
    },
  });
  Object.defineProperty(window, 'confirm', {
    configurable: true, writable: true,
    value: function (message) {
      invoke('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) })
        .catch(function () {});
      return false;
    },
  });
})();
)JS";

// Returns the string stored under `key`. It gives nullopt when `args` is not an object, the key is
// absent, or the value has another JSON type; a number such as 5 is not converted.
std::optional<std::string> optional_string(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// True only when `key` holds the boolean true. An absent key, a non-object `args` or a non-boolean
// value such as the string "true" all give false.
bool flag(const json& args, const char* key) {
    if (!args.is_object()) return false;
    const auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Builds picker options from the page's camelCase keys. Every key is optional, so an empty or
// non-object `args` yields default options with no filters.
FileDialogOptions file_options(const json& args) {
    FileDialogOptions options;
    options.title = optional_string(args, "title");
    options.default_path = optional_string(args, "defaultPath");
    options.file_name = optional_string(args, "fileName");
    options.multiple = flag(args, "multiple");
    options.directory = flag(args, "directory");
    if (args.is_object()) {
        // Filters that are not objects are skipped. A filter with no string name gets an empty
        // name, and non-string extensions are dropped: {"name":"Images","extensions":["png",3]}
        // becomes one filter with extensions ["png"].
        if (const auto it = args.find("filters"); it != args.end() && it->is_array()) {
            for (const auto& f : *it) {
                if (!f.is_object()) continue;
                FileFilter filter;
                filter.name = optional_string(f, "name").value_or("");
                if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
                    for (const auto& e : *ext)
                        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
                // A filter is kept even when no extensions remain in it.
                options.filters.push_back(std::move(filter));
            }
        }
    }
    return options;
}

// Turns the page's `buttons` value into labels. A preset name maps to its labels, and any other
// string, such as "OkCustom", falls back to a single Ok.
std::vector<std::string> button_labels(const json& buttons) {
    if (buttons.is_string()) {
        const auto preset = buttons.get<std::string>();
        if (preset == "OkCancel") return {"Ok", "Cancel"};
        if (preset == "YesNo") return {"Yes", "No"};
        if (preset == "YesNoCancel") return {"Yes", "No", "Cancel"};
        return {"Ok"};
    }
    // An array keeps only its string entries, in order. If none remain (an empty array, all
    // non-strings, or another JSON type), a lone Ok is used, so the list is never empty.
    std::vector<std::string> labels;
    if (buttons.is_array())
        for (const auto& b : buttons)
            if (b.is_string()) labels.push_back(b.get<std::string>());
    if (labels.empty()) labels.push_back("Ok");
    return labels;
}

// Converts one picked entry to JSON. A file path is passed through backend::valid_utf8 before it
// becomes a JSON string.
json picked_json(const Picked& picked) {
    if (const auto* path = std::get_if<PickedPath>(&picked)) {
        // Paths that are not valid UTF-8 cannot travel in JSON as they are.
        return backend::valid_utf8(path->path);
    }
    // Any entry that is not a PickedPath is read as a PickedUrl and sent as its URL text.
    return std::get<PickedUrl>(picked).url;
}

class DialogPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "dialog"; }

    // Registers one Dialogs state bound to this app when the plug-in starts. The plug-in's
    // configuration value is ignored.
    std::expected<void, Error> initialize(const AppHandle& app, const json&) override {
        app.manage(Dialogs(app));
        return {};
    }

    std::string page_script() const override { return kPageScript; }

    bool handle(const AppHandle& app, Invoke& call) override;
    std::vector<std::string_view> commands() const override;
};

void message(Invoke& call, const json& args) {
    MessageOptions options;
    // A missing or non-string message is rejected before any dialog is shown, so the reply is
    // settled at once.
    if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
        return call.reply.reject_message(
            "invalid args `message` for command `message`: command message missing "
            "required key message");
    }
    options.message = args["message"].get<std::string>();
    options.title = optional_string(args, "title");
    // An absent kind and any unknown kind string, such as "question", both fall back to Info.
    const auto kind = optional_string(args, "kind").value_or("info");
    options.kind = kind == "error"     ? MessageKind::Error
                   : kind == "warning" ? MessageKind::Warning
                                       : MessageKind::Info;
    // Without a `buttons` key, options.buttons keeps whatever default MessageOptions gives it.
    if (args.contains("buttons")) options.buttons = button_labels(args["buttons"]);
    // The reply is moved into shared ownership so the completion callback can settle it after
    // `call` and this function are gone.
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    backend::show_message_dialog(options, [reply](std::optional<std::string> pressed) {
        // The page receives the pressed label as a JSON string, or null when `pressed` is empty.
        reply->resolve(pressed ? json(*pressed).dump() : "null");
    });
}

void pick(Invoke& call, const json& args, backend::FileDialogMode mode) {
    const FileDialogOptions options = file_options(args);
    // `multiple` is honoured only for Open. A save dialog asked for several files still answers
    // with a single value.
    const bool multiple = options.multiple && mode == backend::FileDialogMode::Open;
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    backend::show_file_dialog(options, mode,
                              [reply, multiple](std::optional<std::vector<Picked>> picked) {
                                  // Nothing picked (nullopt) resolves to JSON null in both modes.
                                  if (!picked) return reply->resolve("null");
                                  // In single mode only the first entry is sent, even if the
                                  // backend returned several.
                                  if (!multiple)
                                      return reply->resolve(picked_json(picked->front()).dump());
                                  // In multiple mode the page always gets an array, in the order
                                  // the backend produced the entries.
                                  json all = json::array();
                                  for (const auto& p : *picked) all.push_back(picked_json(p));
                                  reply->resolve(all.dump());
                              });
}

// The dialogs show on the main thread and answer when the user closes them. A bytes payload
// counts as no arguments.
using DialogCommand = Command<void (*)(Invoke&, const json&)>;

// These are the three commands this plug-in serves; commands() reports this table's names. The
// open and save commands differ only in the mode they pass to pick.
constexpr CommandTable kDialogCommands{std::array{
    DialogCommand{"message", RunsOn::MainThread, Takes::JsonOrBytes, message},
    DialogCommand{
        "open", RunsOn::MainThread, Takes::JsonOrBytes,
        [](Invoke& call, const json& args) { pick(call, args, backend::FileDialogMode::Open); }},
    DialogCommand{
        "save", RunsOn::MainThread, Takes::JsonOrBytes,
        [](Invoke& call, const json& args) { pick(call, args, backend::FileDialogMode::Save); }},
}};

// Dispatches through the command table with JSON parsing. When the payload carries no JSON (a
// bytes body), the handler gets a null json. Null is not an object, so every optional key reads as
// absent and `message` rejects.
bool DialogPlugin::handle(const AppHandle& app, Invoke& call) {
    return run_command<json>(kDialogCommands, &parse_json_payload, app, call,
                             [](auto body, const AppHandle&, Invoke& call, Arguments<json>& taken) {
                                 const json* args = taken.json();
                                 body(call, args ? *args : json());
                             });
}

std::vector<std::string_view> DialogPlugin::commands() const {
    return kDialogCommands.names();
}

}  // namespace

// Blocks the calling thread until the user closes an Open picker. The picker is started on the
// main thread, and its callback fulfils a shared promise that this thread waits on through the
// future.
std::optional<std::vector<Picked>> Dialogs::pick_blocking(const FileDialogOptions& options) const {
    // Shared ownership keeps the promise alive for the callback, which may run after the
    // main-thread task has returned.
    auto outcome = std::make_shared<std::promise<std::optional<std::vector<Picked>>>>();
    auto future = outcome->get_future();
    app_.run_on_main([options, outcome] {
        backend::show_file_dialog(options, backend::FileDialogMode::Open,
                                  [outcome](std::optional<std::vector<Picked>> picked) {
                                      outcome->set_value(std::move(picked));
                                  });
    });
    // Returns nullopt when the user picks nothing; otherwise it returns the entries the backend
    // reported.
    return future.get();
}

// Gives the local path of a file URL, or nullopt when the URL does not parse as a file URL.
std::optional<std::string> PickedUrl::local_path() const {
    const auto file = backend::parse_file_url(url);
    if (!file) return std::nullopt;
    // Only a URL without a host, or with the name reserved for this machine, is local.
    if (file->host && !detail::ascii_equal_ignoring_case(*file->host, "localhost"))
        return std::nullopt;
    return file->path;
}

// Creates the dialog plug-in. It owns no state until initialize registers Dialogs.
std::unique_ptr<Plugin> make_dialog_plugin() {
    return std::make_unique<DialogPlugin>();
}

}  // namespace casement
