// Commands declared once: the commands of a plug-in, or of the application, as one constant table
// of {name, where the body runs, what it takes from the payload, body}. The table gives the
// dispatch of a call (one look-up of its name), the plug-in's list of commands and the build's
// check of the commands against the grants.
//
// A table is sorted and checked when it is made: a constant table that names a command twice
// does not compile.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "casement/app.hpp"
#include "casement/context.hpp"
#include "casement/error.hpp"
#include "casement/invoke.hpp"

namespace casement {

// Where a command's body runs.
enum class RunsOn : std::uint8_t {
    MainThread,  // at once, on the main thread, where the call arrives
    Worker,      // on a worker of the async runtime, with the call moved there (a body that blocks)
};

// What a command takes from the call's payload.
enum class Takes : std::uint8_t {
    Nothing,      // no arguments; a JSON payload is still checked to be JSON
    Json,         // a JSON payload, parsed; a bytes payload is refused
    Bytes,        // a bytes payload; a JSON payload is refused
    JsonOrBytes,  // either, the JSON one parsed
};

template <class Body>
struct Command {
    std::string_view name;
    RunsOn runs_on = RunsOn::MainThread;
    Takes takes = Takes::Json;
    Body body{};
};

template <class Body, std::size_t N>
class CommandTable {
  public:
    using Entry = Command<Body>;

    consteval explicit CommandTable(std::array<Entry, N> entries) : entries_(entries) {
        std::sort(entries_.begin(), entries_.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (std::size_t i = 1; i < N; ++i)
            if (entries_[i - 1].name == entries_[i].name) throw "a command is declared twice";
    }

    // The entry named `name` (compared byte by byte), or nullptr.
    constexpr const Entry* find(std::string_view name) const {
        const auto found =
            std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const Entry& entry, std::string_view n) { return entry.name < n; });
        return found != entries_.end() && found->name == name ? &*found : nullptr;
    }
    constexpr std::span<const Entry> entries() const { return entries_; }
    // The command names in byte order.
    std::vector<std::string_view> names() const {
        std::vector<std::string_view> out;
        out.reserve(N);
        for (const auto& entry : entries_) out.push_back(entry.name);
        return out;
    }

  private:
    std::array<Entry, N> entries_;
};

// A call's payload as its command takes it: nothing, the parsed JSON value, or the bytes.
template <class Json>
struct Arguments {
    std::variant<std::monostate, Json, Bytes> value;

    const Json* json() const { return std::get_if<Json>(&value); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
};

// A table's JSON reader: the value of one payload, or nullopt when the text is not valid JSON.
template <class Json>
using JsonParser = std::optional<Json> (*)(std::string_view text);

// Whether `text` is one complete, valid JSON value by the bridge's rules (UTF-8, nesting up to
// 1024 levels, numbers within the double range). Thread-safe.
[[nodiscard]] bool is_valid_json(std::string_view text);

// A payload read as a generic JSON value by the bridge's rules (those of is_valid_json), in one
// pass: nullopt when `text` is not valid JSON. The reader of the framework's own plug-ins.
[[nodiscard]] std::optional<nlohmann::json> parse_json_payload(std::string_view text);

// The bridge's refusal of a payload that is not valid JSON.
inline constexpr std::string_view kInvalidPayload = "the call's payload is not valid JSON";

// A refusal of a call's payload, with the text the page is answered.
[[nodiscard]] inline std::unexpected<Error> refusal(std::string message) {
    return std::unexpected(Error{Error::Kind::Arguments, std::move(message), {}});
}

// The payload of a call as `takes` says; a JSON payload parsed once by `parse` (only checked,
// when nothing is taken), a bytes payload moved out of `payload`, which then holds no bytes.
// The error's message is the call's refusal text.
template <class Json>
[[nodiscard]] std::expected<Arguments<Json>, Error> take_arguments(std::string_view command,
                                                                   Takes takes,
                                                                   JsonParser<Json> parse,
                                                                   Payload& payload) {
    Arguments<Json> args;
    if (auto* bytes = std::get_if<Bytes>(&payload)) {
        if (takes == Takes::Json)
            return refusal("command " + std::string(command) +
                           " expected a JSON payload but the IPC call used a bytes payload");
        if (takes != Takes::Nothing) args.value = std::move(*bytes);
        return args;
    }
    const std::string& text = std::get<std::string>(payload);
    if (takes == Takes::Nothing || takes == Takes::Bytes) {
        if (!is_valid_json(text)) return refusal(std::string(kInvalidPayload));
        if (takes == Takes::Bytes)
            return refusal("command " + std::string(command) +
                           " expected a bytes payload but the IPC call used a JSON payload");
        return args;
    }
    auto parsed = parse(text);
    if (!parsed) return refusal(std::string(kInvalidPayload));
    args.value = std::move(*parsed);
    return args;
}

// Runs `call` by its entry in `table`. Returns false, leaving the call untouched, when the table
// has no command of that name. Otherwise the payload is taken as the entry says (a refusal
// answers the call before any body runs), and `run(body, app, call, args)` runs on the main
// thread, or for a Worker entry on a worker of the async runtime with the call moved there.
// `run` answers the call.
template <class Json, class Body, std::size_t N, class Run>
bool run_command(const CommandTable<Body, N>& table, JsonParser<Json> parse, const AppHandle& app,
                 Invoke& call, Run run) {
    const auto* entry = table.find(call.command);
    if (!entry) return false;
    auto args = take_arguments<Json>(entry->name, entry->takes, parse, call.payload);
    if (!args) {
        call.reply.reject_message(args.error().message);
        return true;
    }
    if (entry->runs_on == RunsOn::MainThread) {
        run(entry->body, app, call, *args);
        return true;
    }
    app.spawn([run, body = entry->body, app, call = std::move(call),
               args = std::move(*args)]() mutable { run(body, app, call, args); });
    return true;
}

// ---- the build's check of the commands against the grants ----

// The commands a plug-in declares.
struct DeclaredPlugin {
    std::string name;
    std::vector<std::string_view> commands;
};

// What an application declares: the plug-ins it registers (the built-in ones are added by the
// check), the plug-ins it leaves out on purpose although their commands are granted (their calls
// are refused "plugin NAME not found"), and its own commands.
struct DeclaredCommands {
    std::vector<DeclaredPlugin> plugins;
    std::vector<std::string> absent_plugins;
    std::vector<std::string_view> application;
};

// The declarations of `plugins`, from their command tables.
std::vector<DeclaredPlugin> declared_plugins(std::span<const std::unique_ptr<Plugin>> plugins);

// The faults of `declared` against `table`, one line each, empty when there is none: a granted
// command ("plugin:NAME|cmd" or a bare name) without a handler, a plug-in command that no
// permission of the catalogue names, an application command that is granted nowhere.
std::vector<std::string> check_commands(const AccessTable& table, DeclaredCommands declared);

}  // namespace casement
