// Builder, App and AppHandle: assembling the application and the handle's thread-safe members.
#include "casement/app.hpp"

#include <utility>

#include <sys/try.hpp>

#include "backend.hpp"
#include "core.hpp"
#include "page_script.hpp"

namespace casement {

// Holds what the builder collects until build moves it into the core.
struct Builder::State {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::map<std::type_index, std::shared_ptr<void>> state;
    InvokeHandler handler;
    SetupHook setup;
    bool default_menu = true;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

// A null plug-in is ignored.
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    if (plugin) state_->plugins.push_back(std::move(plugin));
    return *this;
}

// emplace never replaces, so a second value of the same type is refused and gives false.
bool Builder::manage_erased(std::type_index type, std::shared_ptr<void> value) {
    return state_->state.emplace(type, std::move(value)).second;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    state_->handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    state_->setup = std::move(hook);
    return *this;
}

Builder& Builder::enable_default_menu(bool on) {
    state_->default_menu = on;
    return *this;
}

namespace {

// A plug-in without settings gets a static null JSON value, so the returned reference never
// dangles.
const nlohmann::json& settings_of(const AppContext& context, std::string_view name) {
    static const nlohmann::json kNone;
    const auto found = context.config.plugins.find(std::string(name));
    return found == context.config.plugins.end() ? kNone : found->second;
}

// The name is checked before initialize, so a duplicate is never initialized. A thrown exception
// and a returned error alike become PluginInitialization with the plug-in's name, and the plug-in
// is kept only on success.
[[nodiscard]] std::expected<void, Error> initialize_plugin(detail::AppCore& core,
                                                           std::unique_ptr<Plugin> plugin) {
    const std::string name(plugin->name());
    if (core.find_plugin(name))
        return std::unexpected(Error{Error::Kind::PluginInitialization,
                                     "a plug-in of this name is already registered", name});
    std::expected<void, Error> result;
    try {
        result = plugin->initialize(core.handle(), settings_of(core.context, name));
    } catch (const std::exception& e) {
        result = std::unexpected(Error{Error::Kind::PluginInitialization, e.what(), name});
    }
    if (!result) {
        return std::unexpected(
            Error{Error::Kind::PluginInitialization, std::move(result.error().message), name});
    }
    core.plugins.push_back(std::move(plugin));
    return {};
}

}  // namespace

// Rvalue-qualified: it consumes the builder's state. The core is filled before backend init, which
// keeps it for the life of the process. Built-in plug-ins go first, so a user plug-in reusing a
// built-in's name fails. The first error ends the build and skips the remaining plug-ins.
std::expected<App, Error> Builder::build(AppContext context) && {
    auto core = std::make_shared<detail::AppCore>();
    core->self = core;
    // create_window and register_plugin compare against this to require the building thread.
    core->main_thread = std::this_thread::get_id();
    core->context = std::move(context);
    core->state = std::move(state_->state);
    core->handler = std::move(state_->handler);
    core->setup = std::move(state_->setup);
    core->default_menu = state_->default_menu;
    // Both framework schemes count as custom schemes, so any page under them is local whatever its
    // host.
    core->origins = access::OriginClassifier(
        access::OriginRules{core->context.config.app_url,
                            std::string(detail::kAssetScheme),
                            std::string(detail::kAssetHost),
                            {std::string(detail::kAssetScheme), std::string(detail::kIpcScheme)}});

    TRY(detail::backend::init(*core));

    for (auto& plugin : detail::builtin_plugins()) TRY(initialize_plugin(*core, std::move(plugin)));
    for (auto& plugin : state_->plugins) TRY(initialize_plugin(*core, std::move(plugin)));
    state_->plugins.clear();
    return App(std::move(core));
}

void App::run(std::function<void(const AppHandle&, RunEvent)> on_event) {
    detail::run_app(core_, std::move(on_event));
}

const AppContext& AppHandle::context() const {
    return core_->context;
}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
    detail::queue_event(core_, event, std::move(payload_json), std::nullopt);
}

void AppHandle::emit_to(std::string_view target, std::string_view event,
                        std::string payload_json) const {
    detail::queue_event(core_, event, std::move(payload_json), std::string(target));
}

// A shared lock lets readers run together; the pointer is null without a core or a value of that
// type.
void* AppHandle::state_erased(std::type_index type) const {
    if (!core_) return nullptr;
    std::shared_lock lock(core_->state_mutex);
    const auto found = core_->state.find(type);
    return found == core_->state.end() ? nullptr : found->second.get();
}

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    if (!core_) return false;
    // An exclusive lock; as with the builder, the first value for a type wins.
    std::unique_lock lock(core_->state_mutex);
    return core_->state.emplace(type, std::move(value)).second;
}

void AppHandle::spawn(std::function<void()> task) const {
    if (core_) core_->runtime.spawn(std::move(task));
}

void AppHandle::run_on_main(std::function<void()> fn) const {
    if (core_ && fn) detail::post_to_main(std::move(fn));
}

void AppHandle::exit(int code) const {
    if (!core_) return;
    detail::request_exit(core_, code, false);
}

// Same path as exit, with code 0 and the restart flag set.
void AppHandle::restart() const {
    if (!core_) return;
    detail::request_exit(core_, 0, true);
}

std::expected<void, Error> AppHandle::create_window(const WindowSettings& settings) const {
    if (!core_) return std::unexpected(Error{Error::Kind::Window, "no application", {}});
    if (!core_->on_main_thread())
        return std::unexpected(
            Error{Error::Kind::Window, "windows are created on the main thread only", {}});
    return detail::backend::create_window(*core_, settings);
}

std::expected<void, Error> AppHandle::register_plugin(std::unique_ptr<Plugin> plugin) const {
    if (!core_ || !plugin)
        return std::unexpected(Error{Error::Kind::Other, "no application or no plug-in", {}});
    if (!core_->on_main_thread())
        return std::unexpected(
            Error{Error::Kind::Other, "plug-ins are registered on the main thread only", {}});
    return initialize_plugin(*core_, std::move(plugin));
}

namespace detail {

// The bridge script comes first, then the context's global scripts, then each plug-in's non-empty
// script in registration order, built-ins first.
std::vector<std::string> page_scripts(const AppCore& core) {
    std::vector<std::string> out;
    out.emplace_back(bridge_page_script());
    if (core.context.global_scripts)
        for (const auto& s : *core.context.global_scripts) out.push_back(s);
    for (const auto& plugin : core.plugins) {
        std::string script = plugin->page_script();
        if (!script.empty()) out.push_back(std::move(script));
    }
    return out;
}

}  // namespace detail

}  // namespace casement
