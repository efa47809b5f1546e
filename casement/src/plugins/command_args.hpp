// Arguments of the built-in plug-ins' commands: a JSON object payload with camelCase keys, read
// with typed getters whose failures are the bridge's "invalid args" texts; and the dispatch of a
// plug-in's command table, which parses the payload once, runs the command and answers with its
// JSON value or its error text.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>
#include <sys/error.hpp>
#include <sys/try.hpp>

#include "casement/app.hpp"
#include "casement/commands.hpp"
#include "casement/invoke.hpp"

namespace casement::detail {

// A command's answer: its JSON value, or the text the call is rejected with.
using CommandResult = sys::Result<nlohmann::json, std::string>;

// A backend operation's result with its error as the text the call is rejected with.
template <class T>
[[nodiscard]] std::expected<T, std::string> as_rejection(std::expected<T, Error> result) {
    if (!result) return std::unexpected(std::move(result.error().message));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

class Args {
  public:
    Args(std::string command, nlohmann::json object, const Bytes* bytes = nullptr)
        : command_(std::move(command)), object_(std::move(object)), bytes_(bytes) {
        if (object_.is_null()) object_ = nlohmann::json::object();
    }

    // The arguments a command took: its JSON payload, which must be an object (null counts as
    // no arguments), or a bytes payload with no keys. `taken` outlives the Args.
    [[nodiscard]] static std::expected<Args, std::string> of(std::string_view command,
                                                             Arguments<nlohmann::json>& taken) {
        if (const auto* bytes = taken.bytes())
            return Args(std::string(command), nlohmann::json::object(), bytes);
        auto* parsed = std::get_if<nlohmann::json>(&taken.value);
        if (!parsed) return Args(std::string(command), nlohmann::json::object());
        if (!(parsed->is_object() || parsed->is_null()))
            return std::unexpected("invalid args for command `" + std::string(command) +
                                   "`: expected a JSON object");
        return Args(std::string(command), std::move(*parsed));
    }

    const std::string& command() const { return command_; }
    const nlohmann::json& object() const { return object_; }
    // The raw bytes of a bytes payload, or nullptr.
    const Bytes* bytes() const { return bytes_; }
    bool has(std::string_view key) const {
        const auto found = object_.find(key);
        return found != object_.end() && !found->is_null();
    }

    // "invalid args `key` for command `name`: why"
    std::string invalid(std::string_view key, std::string_view why) const {
        return "invalid args `" + std::string(key) + "` for command `" + command_ +
               "`: " + std::string(why);
    }

    // A present, non-null value of the expected type; absent or null is nullopt.
    template <class T>
    [[nodiscard]] std::expected<std::optional<T>, std::string> optional(
        std::string_view key) const {
        const auto found = object_.find(key);
        if (found == object_.end() || found->is_null()) return std::optional<T>{};
        auto value = convert<T>(*found);
        if (!value) return std::unexpected(invalid(key, value.error()));
        return std::optional<T>(std::move(*value));
    }

    // A value that must be present and non-null.
    template <class T>
    [[nodiscard]] std::expected<T, std::string> required(std::string_view key) const {
        std::optional<T> value = TRY(optional<T>(key));
        if (!value)
            return std::unexpected(invalid(key, "missing required key `" + std::string(key) + "`"));
        return std::move(*value);
    }

    // The type name of a JSON value as a message says it.
    static std::string type_name(const nlohmann::json& value) {
        switch (value.type()) {
            case nlohmann::json::value_t::null:
                return "null";
            case nlohmann::json::value_t::boolean:
                return "a boolean";
            case nlohmann::json::value_t::string:
                return "a string";
            case nlohmann::json::value_t::array:
                return "an array";
            case nlohmann::json::value_t::object:
                return "an object";
            case nlohmann::json::value_t::binary:
                return "bytes";
            default:
                return "a number";
        }
    }

  private:
    template <class T>
    [[nodiscard]] static std::expected<T, std::string> convert(const nlohmann::json& value) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!value.is_string())
                return std::unexpected("expected a string, got " + type_name(value));
            return value.get<std::string>();
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!value.is_boolean())
                return std::unexpected("expected a boolean, got " + type_name(value));
            return value.get<bool>();
        } else if constexpr (std::is_same_v<T, double>) {
            if (!value.is_number())
                return std::unexpected("expected a number, got " + type_name(value));
            const double d = value.get<double>();
            if (!std::isfinite(d)) return std::unexpected(std::string("expected a finite number"));
            return d;
        } else if constexpr (std::is_integral_v<T>) {
            // Integers, also when the page wrote them as 3.0.
            if (!value.is_number())
                return std::unexpected("expected an integer, got " + type_name(value));
            if (value.is_number_unsigned()) {
                const auto u = value.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                    return std::unexpected(std::string("integer out of range"));
                return static_cast<T>(u);
            }
            if (value.is_number_integer()) {
                const auto i = value.get<std::int64_t>();
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    (i > 0 && static_cast<std::uint64_t>(i) >
                                  static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
                    return std::unexpected(std::string("integer out of range"));
                return static_cast<T>(i);
            }
            const double d = value.get<double>();
            if (!std::isfinite(d) || d != std::floor(d))
                return std::unexpected(std::string("expected an integer, got a fraction"));
            // T's maximum rounds up to 2^digits as a double, which T cannot hold: that bound
            // is exclusive. The minimum (0 or -2^digits) is exact.
            const double past_max = std::ldexp(1.0, std::numeric_limits<T>::digits);
            if (d < static_cast<double>(std::numeric_limits<T>::min()) || d >= past_max)
                return std::unexpected(std::string("integer out of range"));
            return static_cast<T>(d);
        } else {
            static_assert(std::is_same_v<T, nlohmann::json>);
            return value;
        }
    }

    std::string command_;
    nlohmann::json object_;
    const Bytes* bytes_ = nullptr;
};

// Answers a command's result: its JSON value, or its rejection text.
void answer(Reply& reply, CommandResult result);

// Runs `call` by its entry in `table` (see run_command): the arguments taken as an Args, the
// answer the one `run(body, app, call, args)` gives. False when the table has no such command.
template <class Body, std::size_t N, class Run>
bool run_plugin_command(const CommandTable<Body, N>& table, const AppHandle& app, Invoke& call,
                        Run run) {
    return run_command<nlohmann::json>(table, &parse_json_payload, app, call,
                                       [run](const Body& body, const AppHandle& app, Invoke& call,
                                             Arguments<nlohmann::json>& taken) {
                                           auto args = Args::of(call.command, taken);
                                           if (!args)
                                               return call.reply.reject_message(args.error());
                                           answer(call.reply, run(body, app, call, *args));
                                       });
}

}  // namespace casement::detail
