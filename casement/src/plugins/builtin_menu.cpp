// The built-in "menu" plug-in: the menu model's commands, menus shown as a window's menu bar or
// as the menu bar of every window (the application menu), and popups. Activating an item emits
// "casement://menu-event" with the item's id to the pages. Shown menus are built again after
// each change of the model. The two commands for the other platform's application menu answer
// null.
#include <map>
#include <memory>

#include "../backend.hpp"
#include "builtins.hpp"
#include "menu_model.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

constexpr std::string_view kMenuEvent = "casement://menu-event";

constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};

json reference_or_null(const std::shared_ptr<MenuEntry>& menu) {
    return menu ? menu->reference() : json();
}

class MenuPlugin final : public CommandPlugin {
  public:
    explicit MenuPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "menu"; }

  protected:
    bool knows(std::string_view c) const override {
        for (const auto name : kMenuCommands)
            if (name == c) return true;
        return false;
    }

    std::optional<CommandResult> run(const AppHandle& app, Invoke& call,
                                     const Args& args) override {
        const auto& c = args.command();
        if (!knows(c)) return std::nullopt;
        if (c == "set_as_help_menu_for_nsapp" || c == "set_as_windows_menu_for_nsapp")
            return json();
        if (c == "set_as_app_menu") return set_as_app_menu(app, args);
        if (c == "set_as_window_menu") return set_as_window_menu(app, call, args);
        if (c == "popup") return popup(app, call, args);
        auto result = run_menu_model_command(*table_, args);
        if (result && *result && menu_command_changes(c)) refresh(app);
        return result;
    }

  private:
    backend::MenuActivated on_activate(const AppHandle& app) const {
        return [app](const std::string& id) { app.emit(kMenuEvent, json(id).dump()); };
    }

    std::expected<std::shared_ptr<MenuEntry>, std::string> menu_argument(const Args& args) {
        auto menu = TRY(menu_entry_argument(*table_, args));
        if (menu->kind != MenuKind::Menu)
            return std::unexpected(args.invalid(
                "rid", "a " + std::string(menu_kind_name(menu->kind)) + " is not a menu"));
        return menu;
    }

    std::expected<std::string, std::string> window_argument(const Invoke& call, const Args& args) {
        auto window = TRY(args.optional<std::string>("window"));
        return window.value_or(call.window_label);
    }

    // Builds the bars of the windows that show a menu again, and forgets closed windows.
    void refresh(const AppHandle& app) {
        for (auto it = window_menus_.begin(); it != window_menus_.end();) {
            if (!backend::window_exists(it->first)) {
                it = window_menus_.erase(it);
                continue;
            }
            (void)backend::show_menu_bar(it->first, it->second, on_activate(app));
            ++it;
        }
    }

    CommandResult set_as_app_menu(const AppHandle& app, const Args& args) {
        auto menu = TRY(menu_argument(args));
        json previous = reference_or_null(app_menu_);
        app_menu_ = menu;
        for (const auto& label : backend::window_labels()) {
            TRY(as_rejection(backend::show_menu_bar(label, menu, on_activate(app))));
            window_menus_[label] = menu;
        }
        return previous;
    }

    CommandResult set_as_window_menu(const AppHandle& app, const Invoke& call, const Args& args) {
        auto menu = TRY(menu_argument(args));
        auto label = TRY(window_argument(call, args));
        TRY(as_rejection(backend::show_menu_bar(label, menu, on_activate(app))));
        auto& slot = window_menus_[label];
        json previous = reference_or_null(slot);
        slot = menu;
        return previous;
    }

    CommandResult popup(const AppHandle& app, const Invoke& call, const Args& args) {
        auto menu = TRY(menu_entry_argument(*table_, args));
        if (!menu->is_container())
            return std::unexpected(args.invalid(
                "rid", "a " + std::string(menu_kind_name(menu->kind)) + " cannot pop up"));
        auto label = TRY(window_argument(call, args));
        auto at = TRY(args.optional<json>("at"));
        std::optional<backend::Point> point;
        if (at) {
            const Args position(args.command(), *at);
            if (!at->is_object()) return std::unexpected(args.invalid("at", "expected {x, y}"));
            auto x = TRY(position.required<double>("x"));
            auto y = TRY(position.required<double>("y"));
            point = backend::Point{x, y};
        }
        TRY(as_rejection(backend::popup_menu(label, menu, point, on_activate(app))));
        return json();
    }

    std::shared_ptr<ResourceTable> table_;
    std::shared_ptr<MenuEntry> app_menu_;
    std::map<std::string, std::shared_ptr<MenuEntry>> window_menus_;  // by window label
};

}  // namespace

std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<ResourceTable> table) {
    return std::make_unique<MenuPlugin>(std::move(table));
}

}  // namespace casement::detail
