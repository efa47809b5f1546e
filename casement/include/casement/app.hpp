// Building and running an application: the builder, the running application's handle, managed
// state, events, the async runtime and plug-ins.
//
// Threads: GTK and the web views live on the main thread. Builder and App are used on the main
// thread only. AppHandle is cheap to copy and every member is safe from any thread unless said
// otherwise.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "casement/context.hpp"
#include "casement/error.hpp"
#include "casement/invoke.hpp"

namespace casement {

class Plugin;
namespace detail {
struct HandleAccess;
}

enum class RunEvent { Ready, ExitRequested, Exit };

class AppHandle {
  public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

    const AppContext& context() const;

    // Emits `event` with `payload_json` (valid JSON text) to every listener in every web view.
    // Events from one thread arrive in the order they were emitted.
    void emit(std::string_view event, std::string payload_json) const;
    // Emits to the listeners of the web views whose label is `target` only.
    void emit_to(std::string_view target, std::string_view event, std::string payload_json) const;

    // Managed state placed with Builder::manage, by type; nullptr when none was placed.
    template <class T>
    T* try_state() const {
        return static_cast<T*>(state_erased(typeid(T)));
    }
    // As try_state, but a missing value is a fatal error (a programming error).
    template <class T>
    T& state() const {
        T* value = try_state<T>();
        if (!value) fatal("state not managed for the requested type");
        return *value;
    }

    // Places `value` in managed state at run time (a plug-in's initialisation does this); a
    // second value of the same type is ignored (false).
    template <class T>
    bool manage(T value) const {
        return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
    }

    // Runs `task` on a worker of the async runtime. A task may block (a dialog); it then holds
    // one worker only.
    void spawn(std::function<void()> task) const;
    // As spawn, for a move-only task (one that owns a Reply, say).
    template <class F>
    requires(!std::is_copy_constructible_v<std::decay_t<F>> &&
             std::is_invocable_v<F&>) void spawn(F&& task) const {
        spawn(std::function<void()>(
            [held = std::make_shared<std::decay_t<F>>(std::forward<F>(task))] { (*held)(); }));
    }
    // Runs `fn` on the main thread's loop (at once when called there: no, always queued).
    void run_on_main(std::function<void()> fn) const;
    template <class F>
    requires(!std::is_copy_constructible_v<std::decay_t<F>> &&
             std::is_invocable_v<F&>) void run_on_main(F&& fn) const {
        run_on_main(std::function<void()>(
            [held = std::make_shared<std::decay_t<F>>(std::forward<F>(fn))] { (*held)(); }));
    }

    // Asks the event loop to end; the process then exits with `code`. Returns at once.
    void exit(int code) const;
    // Ends the event loop and starts the program again after the clean-up.
    void restart() const;

    // Creates a window with its web view from `settings` and loads its URL (main thread only,
    // once the application is ready). A second window with the same label is refused.
    [[nodiscard]] std::expected<void, Error> create_window(const WindowSettings& settings) const;

    // Registers and initialises a plug-in on the running application (main thread only); its
    // initialisation error is returned.
    [[nodiscard]] std::expected<void, Error> register_plugin(std::unique_ptr<Plugin> plugin) const;

    explicit operator bool() const { return core_ != nullptr; }

  private:
    friend struct detail::HandleAccess;
    void* state_erased(std::type_index type) const;
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<detail::AppCore> core_;
};

// A plug-in: a name, an initialisation step, its commands ("plugin:NAME|cmd") and a script
// injected into every page at document start.
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Called once on the main thread, in registration order, with the plug-in's settings from
    // the context (null when it has none). A failure is fatal for start-up: its message says
    // why, and the framework makes it a PluginInitialization error naming the plug-in.
    [[nodiscard]] virtual std::expected<void, Error> initialize(const AppHandle& app,
                                                                const nlohmann::json& settings) {
        (void)app;
        (void)settings;
        return {};
    }
    // Handles one permitted call on the main thread. Returns false, without touching the reply,
    // when the command is not one of the plug-in's: the bridge then rejects the call with
    // "Command <cmd> not found". A handled call must be answered (now or later).
    virtual bool handle(const AppHandle& app, Invoke& call) = 0;
    // The names of the commands `handle` knows (its command table's), for the build's check of
    // the commands against the grants; none by default.
    virtual std::vector<std::string_view> commands() const { return {}; }
    // JavaScript run at document start in every frame; "" for none.
    virtual std::string page_script() const { return {}; }
};

// The application command handler: called for every permitted call without the "plugin:"
// prefix. Returns false, without touching the reply, when it does not know the command.
using InvokeHandler = std::function<bool(const AppHandle& app, Invoke& call)>;
// The setup step: called once on the main thread when the application is ready, after the
// windows of the configuration are created. An error is fatal; its message says why.
using SetupHook = std::function<std::expected<void, Error>(const AppHandle& app)>;

class App;

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Plug-ins are initialised in registration order, after the built-in ones.
    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // Places `value` in managed state; a second value of the same type is ignored (false).
    template <class T>
    bool manage(T value) {
        return manage_erased(typeid(T), std::make_shared<T>(std::move(value)));
    }
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // Whether the default application menu is installed (default: on).
    Builder& enable_default_menu(bool on);

    // Builds the application from the context: runtime, default menu, built-in plug-ins, then
    // the registered plug-ins in order. Needs a display.
    [[nodiscard]] std::expected<App, Error> build(AppContext context) &&;

  private:
    bool manage_erased(std::type_index type, std::shared_ptr<void> value);
    struct State;
    std::unique_ptr<State> state_;
};

class App {
  public:
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    AppHandle handle() const { return AppHandle(core_); }
    // Runs the event loop on the main thread until the application quits, then ends the
    // process with the exit request's code (0 without one). Never returns.
    [[noreturn]] void run(std::function<void(const AppHandle&, RunEvent)> on_event = {});

  private:
    std::shared_ptr<detail::AppCore> core_;
};

}  // namespace casement
