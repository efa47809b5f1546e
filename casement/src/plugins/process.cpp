// The process plug-in: lets a page end the application with an exit code, or restart it.
#include <limits>

#include <nlohmann/json.hpp>

#include "casement/plugins.hpp"

namespace casement {
namespace {

class ProcessPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "process"; }

    bool handle(const AppHandle& app, Invoke& call) override {
        if (call.command == "exit") {
            auto code = exit_code(call);
            if (!code) {
                call.reply.reject_message(code.error());
                return true;
            }
            call.reply.resolve("null");
            app.exit(*code);
            return true;
        }
        if (call.command == "restart") {
            call.reply.resolve("null");
            app.restart();
            return true;
        }
        return false;
    }

  private:
    // {"code": integer | null | absent}; the code must fit a 32-bit exit status argument.
    [[nodiscard]] static std::expected<int, std::string> exit_code(const Invoke& call) {
        const std::string* text = call.json();
        if (!text) {
            return std::unexpected(
                "invalid args `code` for command `exit`: command exit expected a value for key "
                "code but the IPC call used a bytes payload");
        }
        const auto args = nlohmann::json::parse(*text, nullptr, false);
        if (!args.is_object() || !args.contains("code") || args["code"].is_null()) return 0;
        const auto& code = args["code"];
        if (code.is_number_integer()) {
            const auto value = code.get<std::int64_t>();
            if (value >= std::numeric_limits<int>::min() &&
                value <= std::numeric_limits<int>::max())
                return static_cast<int>(value);
        }
        return std::unexpected("invalid args `code` for command `exit`: invalid type: " +
                               code.dump() + ", expected i32");
    }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

}  // namespace casement
