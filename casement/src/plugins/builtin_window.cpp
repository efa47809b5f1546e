// The built-in "window" plug-in: queries on a window, the calling one unless the arguments name
// another by its `label`. Positions and sizes are physical pixels ({x, y}, {width, height}).
// activity_name and scene_identifier belong to other platforms and are null here.
#include <array>
#include <memory>

#include "../backend.hpp"
#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

json point_json(const backend::Point& p) {
    return json{{"x", p.x}, {"y", p.y}};
}
json size_json(const backend::Size& s) {
    return json{{"width", s.width}, {"height", s.height}};
}

json monitor_json(const std::optional<backend::Monitor>& monitor) {
    if (!monitor) return json();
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

// The window queries answered from one flag.
constexpr std::array<std::pair<std::string_view, backend::WindowFlag>, 12> kFlagQueries{{
    {"is_always_on_top", backend::WindowFlag::AlwaysOnTop},
    {"is_closable", backend::WindowFlag::Closable},
    {"is_decorated", backend::WindowFlag::Decorated},
    {"is_enabled", backend::WindowFlag::Enabled},
    {"is_focused", backend::WindowFlag::Focused},
    {"is_fullscreen", backend::WindowFlag::Fullscreen},
    {"is_maximizable", backend::WindowFlag::Maximizable},
    {"is_maximized", backend::WindowFlag::Maximized},
    {"is_minimizable", backend::WindowFlag::Minimizable},
    {"is_minimized", backend::WindowFlag::Minimized},
    {"is_resizable", backend::WindowFlag::Resizable},
    {"is_visible", backend::WindowFlag::Visible},
}};

constexpr std::array<std::string_view, 13> kOtherQueries{
    "available_monitors",
    "current_monitor",
    "cursor_position",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "scale_factor",
    "theme",
    "title",
};

std::optional<backend::WindowFlag> flag_query(std::string_view command) {
    for (const auto& [name, flag] : kFlagQueries)
        if (name == command) return flag;
    return std::nullopt;
}

bool is_window_query(std::string_view command) {
    for (const auto name : kOtherQueries)
        if (name == command) return true;
    return flag_query(command).has_value();
}

CommandResult monitor_from_point(const Args& args) {
    auto x = TRY(args.required<double>("x"));
    auto y = TRY(args.required<double>("y"));
    return monitor_json(backend::monitor_at(backend::Point{x, y}));
}

// A query on the window labelled `label`.
CommandResult window_query(std::string_view c, const std::string& label) {
    if (const auto flag = flag_query(c)) {
        auto on = TRY(as_rejection(backend::window_flag(label, *flag)));
        return json(on);
    }
    if (c == "title") {
        auto title = TRY(as_rejection(backend::window_title(label)));
        return json(title);
    }
    if (c == "scale_factor") {
        auto scale = TRY(as_rejection(backend::window_scale_factor(label)));
        return json(scale);
    }
    if (c == "current_monitor") {
        auto monitor = TRY(as_rejection(backend::window_monitor(label)));
        return monitor_json(monitor);
    }
    if (c == "internal_toggle_maximize") {
        TRY(as_rejection(backend::toggle_maximize(label)));
        return json();
    }
    auto g = TRY(as_rejection(backend::window_geometry(label)));
    if (c == "inner_position") return point_json(g.inner.position);
    if (c == "inner_size") return size_json(g.inner.size);
    if (c == "outer_position") return point_json(g.outer.position);
    return size_json(g.outer.size);
}

class WindowPlugin final : public CommandPlugin {
  public:
    std::string_view name() const override { return "window"; }

  protected:
    bool knows(std::string_view c) const override {
        return c == "get_all_windows" || c == "activity_name" || c == "scene_identifier" ||
               is_window_query(c);
    }

    std::optional<CommandResult> run(const AppHandle&, Invoke& call, const Args& args) override {
        const auto& c = args.command();
        if (!knows(c)) return std::nullopt;
        if (c == "get_all_windows") return json(backend::window_labels());
        auto label = TRY(args.optional<std::string>("label"));
        if (c == "activity_name" || c == "scene_identifier") return json();
        // Queries that do not depend on a window.
        if (c == "available_monitors") {
            json list = json::array();
            for (const auto& monitor : backend::monitors()) list.push_back(monitor_json(monitor));
            return list;
        }
        if (c == "primary_monitor") return monitor_json(backend::primary_monitor());
        if (c == "monitor_from_point") return monitor_from_point(args);
        if (c == "cursor_position") return point_json(backend::cursor_position());
        if (c == "theme") return json(backend::theme() == backend::Theme::Dark ? "dark" : "light");
        return window_query(c, label.value_or(call.window_label));
    }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
    return std::make_unique<WindowPlugin>();
}

}  // namespace casement::detail
