// The built-in "window" plug-in: queries on a window, the calling one unless the arguments name
// another by its `label`. Positions and sizes are physical pixels ({x, y}, {width, height}).
// activity_name and scene_identifier belong to other platforms and are null here.
#include <array>
#include <expected>
#include <memory>

#include "../backend.hpp"
#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

// Window positions, monitor positions and the cursor all share this {x, y} shape.
json point_json(const backend::Point& p) {
    return json{{"x", p.x}, {"y", p.y}};
}
json size_json(const backend::Size& s) {
    return json{{"width", s.width}, {"height", s.height}};
}

// With no monitor the answer is null. A monitor without a name keeps the key as "name": null.
json monitor_json(const std::optional<backend::Monitor>& monitor) {
    if (!monitor) return json();
    // The answer looks like {"name", "size":{width,height}, "position":{x,y}, "scaleFactor",
    // "workArea":{"position","size"}}, where the work area is kept apart from the full area.
    return json{
        {"name", monitor->name ? json(*monitor->name) : json()},
        {"size", size_json(monitor->area.size)},
        {"position", point_json(monitor->area.position)},
        {"scaleFactor", monitor->scale_factor},
        {"workArea",
         {{"position", point_json(monitor->work_area.position)},
          {"size", size_json(monitor->work_area.size)}}},
    };
}

CommandResult monitor_from_point(const Args& args) {
    // `x` is checked before `y`, and both must be finite numbers. For {"x":"5"} the call is
    // rejected with "invalid args `x` for command `monitor_from_point`: expected a number, got a
    // string".
    auto x = TRY(args.required<double>("x"));
    auto y = TRY(args.required<double>("y"));
    // When no monitor holds the point, monitor_at gives nullopt, and the answer is null.
    return monitor_json(backend::monitor_at(backend::Point{x, y}));
}

// The window a command is about: the one the arguments name by its `label`, else the calling one.
// Every command but get_all_windows reads it first, so a bad label is refused by each.
std::expected<std::string, std::string> window_argument(const Invoke& call, const Args& args) {
    auto label = TRY(args.optional<std::string>("label"));
    return label.value_or(call.window_label);
}

using WindowBody = CommandResult (*)(const Invoke&, const Args&);
using WindowCommand = Command<WindowBody>;

// A query answered from one flag of the window.
template <backend::WindowFlag Flag>
CommandResult flag_query(const Invoke& call, const Args& args) {
    // The label is read before the backend is touched, so a bad `label` is rejected before any
    // flag lookup.
    auto label = TRY(window_argument(call, args));
    // Flag is fixed at compile time, so each is_* entry is its own instantiation of this body, and
    // the answer is a JSON boolean.
    auto on = TRY(as_rejection(backend::window_flag(label, Flag)));
    return json(on);
}

// A query answered from the window's geometry.
template <auto Part>
CommandResult geometry_query(const Invoke& call, const Args& args) {
    auto label = TRY(window_argument(call, args));
    // The whole geometry is fetched once, and Part then picks the inner or outer position or size
    // out of it.
    auto g = TRY(as_rejection(backend::window_geometry(label)));
    return Part(g);
}

// A query that depends on no window; the label is still read.
template <CommandResult (*Answer)(const Args&)>
CommandResult windowless(const Invoke& call, const Args& args) {
    // The label's value is discarded. Reading it only makes a non-string `label` fail here the
    // same way it does for window commands, and no window is looked up.
    TRY(window_argument(call, args));
    return Answer(args);
}

constexpr WindowCommand window_command(std::string_view name, WindowBody body) {
    // Every window command runs on the main thread and takes JSON or bytes.
    return WindowCommand{name, RunsOn::MainThread, Takes::JsonOrBytes, body};
}

// activity_name and scene_identifier belong to other platforms.
CommandResult other_platform(const Args&) {
    // This answers null whatever arguments it is given.
    return json();
}

constexpr CommandTable kWindowCommands{std::array{
    window_command("activity_name", windowless<other_platform>),
    window_command("available_monitors", windowless<[](const Args&) -> CommandResult {
                       // With no monitors the answer is [] rather than null.
                       json list = json::array();
                       for (const auto& monitor : backend::monitors())
                           list.push_back(monitor_json(monitor));
                       return list;
                   }>),
    window_command("current_monitor",
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       auto label = TRY(window_argument(call, args));
                       // A backend failure rejects the call. A success may still carry no monitor,
                       // which monitor_json turns into null.
                       auto monitor = TRY(as_rejection(backend::window_monitor(label)));
                       return monitor_json(monitor);
                   }),
    window_command("cursor_position", windowless<[](const Args&) -> CommandResult {
                       // The cursor position needs no window and has no failure path here.
                       return point_json(backend::cursor_position());
                   }>),
    window_command(
        "get_all_windows",
        [](const Invoke&, const Args&) -> CommandResult { return json(backend::window_labels()); }),
    window_command("inner_position", geometry_query<[](const backend::WindowGeometry& g) {
                       // The inner area's position, unlike outer_position, which reads g.outer.
                       return point_json(g.inner.position);
                   }>),
    window_command(
        "inner_size",
        geometry_query<[](const backend::WindowGeometry& g) { return size_json(g.inner.size); }>),
    window_command("internal_toggle_maximize",
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       auto label = TRY(window_argument(call, args));
                       // Any result on success is discarded, and the call answers null.
                       TRY(as_rejection(backend::toggle_maximize(label)));
                       return json();
                   }),
    window_command("is_always_on_top", flag_query<backend::WindowFlag::AlwaysOnTop>),
    window_command("is_closable", flag_query<backend::WindowFlag::Closable>),
    window_command("is_decorated", flag_query<backend::WindowFlag::Decorated>),
    window_command("is_enabled", flag_query<backend::WindowFlag::Enabled>),
    window_command("is_focused", flag_query<backend::WindowFlag::Focused>),
    window_command("is_fullscreen", flag_query<backend::WindowFlag::Fullscreen>),
    window_command("is_maximizable", flag_query<backend::WindowFlag::Maximizable>),
    window_command("is_maximized", flag_query<backend::WindowFlag::Maximized>),
    window_command("is_minimizable", flag_query<backend::WindowFlag::Minimizable>),
    window_command("is_minimized", flag_query<backend::WindowFlag::Minimized>),
    window_command("is_resizable", flag_query<backend::WindowFlag::Resizable>),
    window_command("is_visible", flag_query<backend::WindowFlag::Visible>),
    window_command("monitor_from_point", windowless<monitor_from_point>),
    window_command("outer_position", geometry_query<[](const backend::WindowGeometry& g) {
                       return point_json(g.outer.position);
                   }>),
    window_command(
        "outer_size",
        geometry_query<[](const backend::WindowGeometry& g) { return size_json(g.outer.size); }>),
    window_command("primary_monitor", windowless<[](const Args&) -> CommandResult {
                       // This is null when the backend reports no primary monitor.
                       return monitor_json(backend::primary_monitor());
                   }>),
    window_command("scale_factor",
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       auto label = TRY(window_argument(call, args));
                       // The window's scale factor reaches the page as a plain JSON number.
                       auto scale = TRY(as_rejection(backend::window_scale_factor(label)));
                       return json(scale);
                   }),
    window_command("scene_identifier", windowless<other_platform>),
    window_command("theme", windowless<[](const Args&) -> CommandResult {
                       // Every theme other than Dark answers "light".
                       return json(backend::theme() == backend::Theme::Dark ? "dark" : "light");
                   }>),
    window_command("title",
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       auto label = TRY(window_argument(call, args));
                       // The title is answered as a JSON string, and a failed lookup rejects with
                       // the backend's message.
                       auto title = TRY(as_rejection(backend::window_title(label)));
                       return json(title);
                   }),
}};

class WindowPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    bool handle(const AppHandle& app, Invoke& call) override {
        // Bodies receive only the call and the arguments, and the AppHandle is ignored.
        return run_plugin_command(kWindowCommands, app, call,
                                  [](WindowBody body, const AppHandle&, Invoke& call,
                                     const Args& args) { return body(call, args); });
    }
    // Listing names from kWindowCommands keeps the advertised commands and the dispatched ones
    // identical.
    std::vector<std::string_view> commands() const override { return kWindowCommands.names(); }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
    // No table or other state is passed in, since no window command keeps resources.
    return std::make_unique<WindowPlugin>();
}

}  // namespace casement::detail
