// The process plug-in: lets a page end the application with an exit code, or restart it.
#include <limits>

#include <nlohmann/json.hpp>

#include "casement/commands.hpp"
#include "casement/plugins.hpp"

namespace casement {
namespace {

// {"code": integer | null | absent}; the code must fit a 32-bit exit status argument. Any other
// JSON value counts as no arguments.
[[nodiscard]] std::expected<int, std::string> exit_code(const Arguments<nlohmann::json>& taken) {
    // json() gives null when the call carried a bytes payload, which Takes::JsonOrBytes lets
    // through; exit then fails instead of quitting with a default code.
    const nlohmann::json* args = taken.json();
    if (!args) {
        return std::unexpected(
            "invalid args `code` for command `exit`: command exit expected a value for key "
            "code but the IPC call used a bytes payload");
    }
    // Both {} and {"code": null} exit with 0.
    if (!args->is_object() || !args->contains("code") || (*args)["code"].is_null()) return 0;
    const auto& code = (*args)["code"];
    if (code.is_number_integer()) {
        // Example: -1 fits and is returned as -1, while 3000000000 is outside the int range and
        // falls through to the error.
        const auto value = code.get<std::int64_t>();
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return static_cast<int>(value);
    }
    // dump() puts the offending value into the message, so {"code": 1.5} gives "invalid type: 1.5,
    // expected i32".
    return std::unexpected("invalid args `code` for command `exit`: invalid type: " + code.dump() +
                           ", expected i32");
}

using ProcessCommand =
    Command<void (*)(const AppHandle&, Invoke&, const Arguments<nlohmann::json>&)>;

constexpr CommandTable kProcessCommands{std::array{
    ProcessCommand{"exit", RunsOn::MainThread, Takes::JsonOrBytes,
                   [](const AppHandle& app, Invoke& call, const Arguments<nlohmann::json>& args) {
                       // The reply is resolved before app.exit is called; an invalid code only
                       // rejects the call and the application keeps running.
                       auto code = exit_code(args);
                       if (!code) return call.reply.reject_message(code.error());
                       call.reply.resolve("null");
                       app.exit(*code);
                   }},
    ProcessCommand{"restart", RunsOn::MainThread, Takes::Nothing,
                   [](const AppHandle& app, Invoke& call, const Arguments<nlohmann::json>&) {
                       // The call is resolved before restart is asked for, as with exit.
                       call.reply.resolve("null");
                       app.restart();
                   }},
}};

class ProcessPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "process"; }

    bool handle(const AppHandle& app, Invoke& call) override {
        // The final lambda receives the matched table entry's function pointer and runs it with
        // the app, the call and the decoded arguments.
        return run_command<nlohmann::json>(
            kProcessCommands, &parse_json_payload, app, call,
            [](auto body, const AppHandle& app, Invoke& call,
               const Arguments<nlohmann::json>& args) { body(app, call, args); });
    }
    // The names come from the same table that handle dispatches on, so the listed commands and the
    // handled ones match.
    std::vector<std::string_view> commands() const override { return kProcessCommands.names(); }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

}  // namespace casement
