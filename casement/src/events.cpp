// Event listeners and the built-in "event" plug-in (listen, unlisten, emit, emit_to), and the
// handle's emit: events reach the pages through a script run in each listening web view.
#include "events.hpp"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "backend.hpp"
#include "casement/commands.hpp"
#include "casement/log.hpp"
#include "core.hpp"
#include "json_text.hpp"

namespace casement::detail {

// Rejects the empty name; the test is on ASCII ranges only, so any byte of 0x80 or above fails.
// "app:ready" passes, "app ready" does not.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// Ids come from one counter shared by all web views, starting at 1 and never reused, so 0 is never
// a listener id; listening twice with the same handler gives two ids.
std::uint64_t EventHub::listen(const std::string& webview, std::string event,
                               std::uint64_t handler) {
    const std::uint64_t id = next_id_++;
    listeners_[webview].push_back(Listener{id, std::move(event), handler});
    return id;
}

// Both the id and the event name must match for a listener to be removed; true only if one was. An
// emptied list stays in the map until `forget`.
bool EventHub::unlisten(const std::string& webview, std::string_view event, std::uint64_t id) {
    auto found = listeners_.find(webview);
    if (found == listeners_.end()) return false;
    auto& list = found->second;
    const auto before = list.size();
    std::erase_if(list, [&](const Listener& l) { return l.id == id && l.event == event; });
    return list.size() != before;
}

// Removes every listener of that label at once; the id counter is not reset, so later ids never
// collide with dropped ones.
void EventHub::forget(const std::string& webview) {
    listeners_.erase(webview);
}

// The map is ordered by label, so the scripts come out in label order, one per web view at most.
std::vector<std::pair<std::string, std::string>> EventHub::delivery_scripts(
    std::string_view event, std::string_view payload_json, std::optional<std::string_view> target,
    const LocalOrigin& local_origin) const {
    std::vector<std::pair<std::string, std::string>> out;
    std::string event_json;  // made once, for the first web view that listens
    for (const auto& [label, list] : listeners_) {
        if (target && label != *target) continue;
        std::string pairs;
        for (const auto& l : list) {
            if (l.event != event) continue;
            if (!pairs.empty()) pairs += ',';
            // Listeners {id 3, handler 7} and {id 5, handler 9} of this event give "[3,7],[5,9]".
            pairs += '[' + std::to_string(l.id) + ',' + std::to_string(l.handler) + ']';
        }
        // A web view with no listener of this event gets no script, and its origin is never asked
        // for.
        if (pairs.empty()) continue;
        const auto origin = local_origin(label);
        if (!origin) continue;
        // The quoted event name is built once and only when some web view actually receives a
        // script.
        if (event_json.empty()) event_json = json_string(event);
        // `location` and its members cannot be replaced by the page; the payload is not even
        // built in a document of another origin.
        std::string script = "if(location.protocol+\"//\"+location.host===";
        // The script has the shape
        // if(location.protocol+"//"+location.host==="<origin>"&&window.__CASEMENT_INTERNALS__)window.__CASEMENT_INTERNALS__.event("<event>",<payload>,[[3,7]]);
        // with the origin and event as JSON strings.
        script += json_string(*origin);
        script += "&&window.__CASEMENT_INTERNALS__)window.__CASEMENT_INTERNALS__.event(";
        script += event_json;
        script += ',';
        // The payload is spliced in raw as script source, so it must already be valid JSON; that
        // is the caller's duty.
        script += payload_json;
        script += ",[";
        script += pairs;
        script += "]);";
        out.emplace_back(label, std::move(script));
    }
    return out;
}

// Delivers an event on the main thread, only into web views whose top-level document is
// local. The payload was checked to be JSON by the caller.
void deliver_event(AppCore& core, const std::string& event, const std::string& payload_json,
                   const std::optional<std::string>& target) {
    // A web view with no page address, or whose page the origin classifier does not call local,
    // gets nullopt and so no script.
    const auto local_origin = [&core](const std::string& label) -> std::optional<std::string> {
        const auto page = backend::page_address(label);
        if (!page || !core.origins.classify(*page).local) return std::nullopt;
        return access::location_origin(*page);
    };
    // All scripts are computed before any is run; each is then handed to the backend for its own
    // web view.
    for (auto& [label, script] :
         core.events.delivery_scripts(event, payload_json, target, local_origin))
        backend::evaluate_script(label, std::move(script));
}

namespace {

// Queues an event whose name and payload are already known to be valid.
void post_event(const std::shared_ptr<AppCore>& core, std::string_view event,
                std::string payload_json, std::optional<std::string> target) {
    // The event is copied into an owned string because the view may not outlive the queued call;
    // capturing the shared core keeps it alive until the call runs on the main thread.
    post_to_main(
        [core, event = std::string(event), payload = std::move(payload_json),
         target = std::move(target)]() mutable { deliver_event(*core, event, payload, target); });
}

}  // namespace

void queue_event(const std::shared_ptr<AppCore>& core, std::string_view event,
                 std::string payload_json, std::optional<std::string> target) {
    // With no core the event is silently dropped.
    if (!core) return;
    if (!valid_event_name(event)) {
        log::warn(log::kFrameworkTarget, "emit: event name {} is not valid; not emitted",
                  log::Quoted{event});
        return;
    }
    // An empty payload means JSON null, so an emit without a payload still delivers a valid value.
    if (payload_json.empty()) payload_json = "null";
    // Invalid names and payloads are logged and dropped here, before anything is queued, because
    // delivery splices the payload into script unchecked.
    if (!valid_json(payload_json)) {
        log::warn(log::kFrameworkTarget, "emit: the payload of event {} is not JSON; not emitted",
                  log::Quoted{event});
        return;
    }
    post_event(core, event, std::move(payload_json), std::move(target));
}

namespace {

// The label an emit_to names: a plain label, or an object with a "label".
std::optional<std::string> target_label(const nlohmann::json& target) {
    // A plain string or an object with a string "label" gives the label: {"label":"main"} gives
    // "main", {"label":5} gives nullopt, which emit_to rejects.
    if (target.is_string()) return target.get<std::string>();
    if (target.is_object() && target.contains("label") && target["label"].is_string())
        return target["label"].get<std::string>();
    return std::nullopt;
}

// The arguments of an event command: a JSON object with a valid `event` name.
struct EventArgs {
    nlohmann::json object;
    std::string event;
};

[[nodiscard]] std::expected<EventArgs, std::string> event_args(const Invoke& call,
                                                               Arguments<nlohmann::json>& taken) {
    // The parsed object is moved out of `taken` into the returned EventArgs, so `taken` must not
    // be read afterwards.
    auto& args = std::get<nlohmann::json>(taken.value);
    if (!args.is_object())
        return std::unexpected("invalid args for command " + call.command + ": expected an object");
    // A missing "event" yields an empty name, which fails the check below; a present non-string
    // "event" makes nlohmann's value() throw, which the bridge turns into a rejection.
    auto event = args.value("event", std::string());
    if (!valid_event_name(event))
        return std::unexpected("invalid args `event` for command " + call.command +
                               ": event names carry letters, digits, '-', '/', ':' and '_' only");
    return EventArgs{std::move(args), std::move(event)};
}

void listen(const AppHandle& app, Invoke& call, const EventArgs& args) {
    // A missing handler key defaults to 0. The answer is the new listener id as JSON number text.
    const auto handler = args.object.value("handler", std::uint64_t{0});
    call.reply.resolve(std::to_string(
        HandleAccess::core(app).events.listen(call.webview_label, args.event, handler)));
}

void unlisten(const AppHandle& app, Invoke& call, const EventArgs& args) {
    // A missing eventId gives 0, which `listen` never hands out, so nothing is removed; the answer
    // is null whether or not a listener went.
    const auto id = args.object.value("eventId", std::uint64_t{0});
    HandleAccess::core(app).events.unlisten(call.webview_label, args.event, id);
    call.reply.resolve("null");
}

// The payload is dumped compactly, with invalid UTF-8 replaced instead of throwing, and queued
// straight through post_event, skipping queue_event's checks. The call resolves before the event
// is delivered.
void emit(const AppHandle& app, Invoke& call, const EventArgs& args,
          std::optional<std::string> target) {
    const auto& object = args.object;
    std::string payload =
        object.contains("payload")
            ? object["payload"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
            : "null";
    // The name was checked and the payload is JSON of its own making.
    post_event(HandleAccess::shared(app), args.event, std::move(payload), std::move(target));
    call.reply.resolve("null");
}

using EventCommand = Command<void (*)(const AppHandle&, Invoke&, const EventArgs&)>;

// All four commands run on the main thread and take a JSON payload; `run_command` selects the
// entry by command name.
constexpr CommandTable kEventCommands{std::array{
    EventCommand{"emit", RunsOn::MainThread, Takes::Json,
                 [](const AppHandle& app, Invoke& call, const EventArgs& args) {
                     emit(app, call, args, std::nullopt);
                 }},
    EventCommand{"emit_to", RunsOn::MainThread, Takes::Json,
                 [](const AppHandle& app, Invoke& call, const EventArgs& args) {
                     // A missing or malformed target is rejected before anything is queued.
                     const auto& object = args.object;
                     auto target =
                         object.contains("target") ? target_label(object["target"]) : std::nullopt;
                     if (!target)
                         return call.reply.reject_message(
                             "invalid args `target` for command emit_to: expected a label");
                     emit(app, call, args, std::move(target));
                 }},
    EventCommand{"listen", RunsOn::MainThread, Takes::Json, listen},
    EventCommand{"unlisten", RunsOn::MainThread, Takes::Json, unlisten},
}};

class EventPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "event"; }

    // The payload is parsed as JSON, then `event_args` checks it; a bad object or event name
    // becomes a rejection, and only valid arguments reach the command body.
    bool handle(const AppHandle& app, Invoke& call) override {
        return run_command<nlohmann::json>(
            kEventCommands, &parse_json_payload, app, call,
            [](auto body, const AppHandle& app, Invoke& call, Arguments<nlohmann::json>& taken) {
                auto args = event_args(call, taken);
                if (!args) return call.reply.reject_message(args.error());
                body(app, call, *args);
            });
    }
    // The names come from the same table that dispatches, so check_commands sees exactly the
    // commands that are handled.
    std::vector<std::string_view> commands() const override { return kEventCommands.names(); }
};

}  // namespace

// Creates the event plug-in that builtin_plugins registers.
std::unique_ptr<Plugin> make_event_plugin() {
    return std::make_unique<EventPlugin>();
}

}  // namespace casement::detail
