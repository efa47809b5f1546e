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

// The event the pages receive; its payload is the activated item's id dumped as a JSON string,
// e.g. "\"quit\"".
constexpr std::string_view kMenuEvent = "casement://menu-event";

// The answer for "the menu set before": that menu's reference, or null when none was set.
json reference_or_null(const std::shared_ptr<MenuEntry>& menu) {
    return menu ? menu->reference() : json();
}

// Declared ahead because MenuBody's shown pointer takes a MenuPlugin.
class MenuPlugin;

// A menu command's body: one on the model alone (its `changes` says whether a success changes a
// shown menu, which is then built again), or one on the plug-in with its windows.
struct MenuBody {
    // The two helpers below set exactly one of the pointers: model_command fills model and
    // changes, and shown_command fills only shown.
    CommandResult (*model)(ResourceTable&, const Args&) = nullptr;
    bool changes = false;
    CommandResult (*shown)(MenuPlugin&, const AppHandle&, const Invoke&, const Args&) = nullptr;
};

class MenuPlugin final : public Plugin {
  public:
    explicit MenuPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "menu"; }
    bool handle(const AppHandle& app, Invoke& call) override;
    std::vector<std::string_view> commands() const override;

    // Shown commands run on the plug-in. Model commands run on the table alone, and a successful
    // one marked as changing (such as set_text) rebuilds every recorded bar. A failed command
    // rebuilds nothing.
    CommandResult run(const MenuBody& body, const AppHandle& app, const Invoke& call,
                      const Args& args) {
        if (body.shown) return body.shown(*this, app, call, args);
        auto result = body.model(*table_, args);
        if (result && body.changes) refresh(app);
        return result;
    }
    // The callback captures the app handle by value, so it can still emit after this call has
    // returned.
    backend::MenuActivated on_activate(const AppHandle& app) const {
        return [app](const std::string& id) { app.emit(kMenuEvent, json(id).dump()); };
    }

    // Like menu_entry_argument, but refuses any kind other than Menu and names that kind in the
    // error.
    std::expected<std::shared_ptr<MenuEntry>, std::string> menu_argument(const Args& args) {
        auto menu = TRY(menu_entry_argument(*table_, args));
        if (menu->kind != MenuKind::Menu)
            return std::unexpected(args.invalid(
                "rid", "a " + std::string(menu_kind_name(menu->kind)) + " is not a menu"));
        return menu;
    }

    // The "window" key picks the window; without it, the label of the window that made the call is
    // used.
    std::expected<std::string, std::string> window_argument(const Invoke& call, const Args& args) {
        auto window = TRY(args.optional<std::string>("window"));
        return window.value_or(call.window_label);
    }

    // Builds the bars of the windows that show a menu again, and forgets closed windows.
    void refresh(const AppHandle& app) {
        // Erasing inside the loop continues from the iterator that erase returns. A bar that fails
        // to rebuild is ignored, and its window stays recorded.
        for (auto it = window_menus_.begin(); it != window_menus_.end();) {
            if (!backend::window_exists(it->first)) {
                it = window_menus_.erase(it);
                continue;
            }
            (void)backend::show_menu_bar(it->first, it->second, on_activate(app));
            ++it;
        }
    }

  public:
    // Answers the previous app menu's reference, or null. The menu is then shown on each window
    // the backend currently knows and recorded under each label, so later model changes rebuild
    // them all.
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

    // The window's entry in window_menus_ is written only after the backend has shown the bar, so
    // a failure leaves the record as it was. The answer is the window's previous menu, or null.
    CommandResult set_as_window_menu(const AppHandle& app, const Invoke& call, const Args& args) {
        auto menu = TRY(menu_argument(args));
        auto label = TRY(window_argument(call, args));
        TRY(as_rejection(backend::show_menu_bar(label, menu, on_activate(app))));
        auto& slot = window_menus_[label];
        json previous = reference_or_null(slot);
        slot = menu;
        return previous;
    }

    // A popup accepts any entry whose is_container() holds, not only a Menu as the bar commands
    // require.
    CommandResult popup(const AppHandle& app, const Invoke& call, const Args& args) {
        auto menu = TRY(menu_entry_argument(*table_, args));
        if (!menu->is_container())
            return std::unexpected(args.invalid(
                "rid", "a " + std::string(menu_kind_name(menu->kind)) + " cannot pop up"));
        auto label = TRY(window_argument(call, args));
        auto at = TRY(args.optional<json>("at"));
        std::optional<backend::Point> point;
        // Without "at", the point passed to the backend stays empty.
        if (at) {
            // The "at" object is read through its own Args under the same command, so errors in x
            // and y use the usual messages.
            const Args position(args.command(), *at);
            if (!at->is_object()) return std::unexpected(args.invalid("at", "expected {x, y}"));
            auto x = TRY(position.required<double>("x"));
            auto y = TRY(position.required<double>("y"));
            point = backend::Point{x, y};
        }
        TRY(as_rejection(backend::popup_menu(label, menu, point, on_activate(app))));
        return json();
    }

  private:
    std::shared_ptr<ResourceTable> table_;
    // Only read to answer the previous app menu's reference.
    std::shared_ptr<MenuEntry> app_menu_;
    // Decides which windows refresh rebuilds; a window is recorded once a bar has been shown on
    // it.
    std::map<std::string, std::shared_ptr<MenuEntry>> window_menus_;  // by window label
};

// Commands for the other platform's application menu: they answer null here.
CommandResult other_platform(MenuPlugin&, const AppHandle&, const Invoke&, const Args&) {
    // Both application-menu commands for the other platform answer null.
    return json();
}

using MenuCommand = Command<MenuBody>;
namespace model = menu_commands;

// changes defaults to false, so read-only commands such as get, text or is_checked never trigger a
// rebuild.
constexpr MenuCommand model_command(std::string_view name,
                                    CommandResult (*body)(ResourceTable&, const Args&),
                                    bool changes = false) {
    return MenuCommand{name, RunsOn::MainThread, Takes::JsonOrBytes, MenuBody{body, changes}};
}

constexpr MenuCommand shown_command(std::string_view name,
                                    CommandResult (*body)(MenuPlugin&, const AppHandle&,
                                                          const Invoke&, const Args&)) {
    return MenuCommand{name, RunsOn::MainThread, Takes::JsonOrBytes,
                       MenuBody{nullptr, false, body}};
}

// A named flag, so the table shows which entries rebuild the shown menus.
constexpr bool kChanges = true;

// append, insert and prepend all use model::add_items. Only the entries marked kChanges cause the
// bars to be rebuilt after they succeed.
constexpr CommandTable kMenuCommands{std::array{
    model_command("append", model::add_items, kChanges),
    model_command("create_default", model::create_default),
    model_command("get", model::get),
    model_command("insert", model::add_items, kChanges),
    model_command("is_checked", model::is_checked),
    model_command("is_enabled", model::is_enabled),
    model_command("items", model::items),
    model_command("new", model::new_menu),
    shown_command("popup", [](MenuPlugin& self, const AppHandle& app, const Invoke& call,
                              const Args& args) { return self.popup(app, call, args); }),
    model_command("prepend", model::add_items, kChanges),
    model_command("remove", model::remove, kChanges),
    model_command("remove_at", model::remove_at, kChanges),
    model_command("set_accelerator", model::set_accelerator, kChanges),
    shown_command("set_as_app_menu",
                  [](MenuPlugin& self, const AppHandle& app, const Invoke&, const Args& args) {
                      return self.set_as_app_menu(app, args);
                  }),
    shown_command("set_as_help_menu_for_nsapp", other_platform),
    shown_command("set_as_window_menu",
                  [](MenuPlugin& self, const AppHandle& app, const Invoke& call, const Args& args) {
                      return self.set_as_window_menu(app, call, args);
                  }),
    shown_command("set_as_windows_menu_for_nsapp", other_platform),
    model_command("set_checked", model::set_checked, kChanges),
    model_command("set_enabled", model::set_enabled, kChanges),
    model_command("set_icon", model::set_icon, kChanges),
    model_command("set_text", model::set_text, kChanges),
    model_command("text", model::text),
}};

// Passes the whole MenuBody to run, which chooses between the model path and the shown path.
bool MenuPlugin::handle(const AppHandle& app, Invoke& call) {
    return run_plugin_command(kMenuCommands, app, call,
                              [this](const MenuBody& body, const AppHandle& app, Invoke& call,
                                     const Args& args) { return run(body, app, call, args); });
}

std::vector<std::string_view> MenuPlugin::commands() const {
    return kMenuCommands.names();
}

}  // namespace

// Serves only model commands. It answers nullopt both for unknown names and for shown commands
// such as popup, and it rebuilds no bar, even after a changing command.
std::optional<CommandResult> run_menu_model_command(ResourceTable& table, const Args& args) {
    const auto* entry = kMenuCommands.find(args.command());
    if (!entry || !entry->body.model) return std::nullopt;
    return entry->body.model(table, args);
}

std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<ResourceTable> table) {
    return std::make_unique<MenuPlugin>(std::move(table));
}

}  // namespace casement::detail
