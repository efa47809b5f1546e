#include "commands.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <casement/commands.hpp>

#include "choose_vault.hpp"
#include "error.hpp"
#include "files.hpp"
#include "json.hpp"
#include "listing.hpp"
#include "records.hpp"
#include "sync.hpp"
#include "watch.hpp"

namespace tolvane {
namespace {

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

// A payload as the commands take it: the value, or why the shell's reader refused valid JSON
// (nesting deeper than its limit), which each command reports as the rejection of its first
// argument.
using Payload = std::expected<json::Value, std::string>;

// Reads a payload once, before the command's body runs; nullopt when it is not valid JSON.
std::optional<Payload> parse_payload(std::string_view text) {
    std::optional<Payload> parsed(std::in_place, json::parse(text));
    // Rare: tell valid JSON the reader refuses from text that is no JSON at all.
    if (!*parsed && !casement::is_valid_json(text)) return std::nullopt;
    return parsed;
}

// The arguments of one call, and the rejection texts of taking an argument out of them.
class Arguments {
  public:
    Arguments(std::string_view command, casement::Arguments<Payload>& taken)
        : command_(command), taken_(taken) {}

    // A text argument under `key`, given up by the parsed payload.
    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) {
        json::Value* value = TRY(member(key));
        auto text = decode_text(std::move(*value));
        if (!text) return std::unexpected(rejection(key, text.error()));
        return std::move(*text);
    }

    // A record argument under "args", decoded by `decode`. The parsed payload gives its strings
    // up to the record, so a note's content is moved, not copied.
    template <class Decode>
    auto record(Decode decode)
        -> std::expected<typename decltype(decode(std::declval<json::Value&&>()))::value_type,
                         std::string> {
        json::Value* value = TRY(member("args"));
        auto decoded = decode(std::move(*value));
        if (!decoded) return std::unexpected(rejection("args", decoded.error()));
        return std::move(*decoded);
    }

  private:
    [[nodiscard]] std::expected<json::Value*, std::string> member(std::string_view key) {
        Payload* payload = std::get_if<Payload>(&taken_.value);
        if (!payload) {
            return std::unexpected(
                rejection(key, "command " + std::string(command_) + " expected a value for key " +
                                   std::string(key) + " but the IPC call used a bytes payload"));
        }
        if (!*payload) return std::unexpected(rejection(key, payload->error()));
        json::Value* value = (*payload)->find(key);
        if (!value) {
            return std::unexpected(rejection(key, "command " + std::string(command_) +
                                                      " missing required key " + std::string(key)));
        }
        return value;
    }

    std::string rejection(std::string_view key, std::string_view detail) const {
        return json_string("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command_) + "`: " + std::string(detail));
    }

    std::string_view command_;
    casement::Arguments<Payload>& taken_;
};

// Answers a body's outcome: the encoded result (the records' own encoder, which the bridge takes
// as written), or the error's JSON object.
template <class T>
void answer(casement::Invoke& call, Result<T> outcome) {
    if (outcome) {
        call.reply.resolve(casement::EncodedJson{encode(*outcome)});
    } else {
        call.reply.reject(outcome.error().to_json());
    }
}

void answer(casement::Invoke& call, Result<void> outcome) {
    if (outcome) {
        call.reply.resolve("null");
    } else {
        call.reply.reject(outcome.error().to_json());
    }
}

// Runs `body` with the arguments that `take` gets, or rejects with the first argument failure.
template <class Take, class Body>
void dispatch(casement::Invoke& call, Take take, Body body) {
    auto args = take();
    if (!args) {
        call.reply.reject(std::move(args.error()));
        return;
    }
    answer(call, body(std::move(*args)));
}

using casement::RunsOn;
using casement::Takes;
using Command =
    casement::Command<void (*)(const casement::AppHandle&, casement::Invoke&, Arguments&)>;

// Each command takes a JSON payload or bytes: a bytes payload is refused by the first argument
// it lacks, with that argument's text.
constexpr casement::CommandTable kCommands{std::array{
    Command{"tolvane_fs_choose_vault", RunsOn::Worker, Takes::Nothing,
            // The picker blocks until the user closes it; the call waits on a runtime worker.
            [](const casement::AppHandle& app, casement::Invoke& call, Arguments&) {
                call.reply.resolve(casement::EncodedJson{encode(choose_vault(app))});
            }},
    Command{"tolvane_fs_delete_file", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.record(decode_delete_file_args); },
                    [](const DeleteFileArgs& a) { return delete_file(a); });
            }},
    Command{"tolvane_fs_list_files", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.text("vaultPath"); },
                    [](const std::string& vault) { return list_files(vault); });
            }},
    Command{"tolvane_fs_read_file", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call,
                    [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
                        std::string vault = TRY(args.text("vaultPath"));
                        std::string rel = TRY(args.text("relPath"));
                        return std::pair{std::move(vault), std::move(rel)};
                    },
                    [](const auto& paths) { return read_file(paths.first, paths.second); });
            }},
    Command{"tolvane_fs_watch_start", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle& app, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.record(decode_watch_start_args); },
                    [&](const WatchStartArgs& a) {
                        return watch_start(app, a, app.state<WatcherRegistry>());
                    });
            }},
    Command{"tolvane_fs_watch_stop", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle& app, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.record(decode_watch_stop_args); },
                    [&](const WatchStopArgs& a) {
                        return watch_stop(a, app.state<WatcherRegistry>());
                    });
            }},
    Command{"tolvane_fs_write_file", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.record(decode_write_file_args); },
                    [](const WriteFileArgs& a) { return write_file(a); });
            }},
    Command{"tolvane_sync_pull", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.record(decode_pull_args); },
                    [](const PullArgs& a) { return sync_pull(a); });
            }},
    Command{"tolvane_sync_push", RunsOn::MainThread, Takes::JsonOrBytes,
            [](const casement::AppHandle&, casement::Invoke& call, Arguments& args) {
                dispatch(
                    call, [&] { return args.record(decode_push_args); },
                    [](const PushArgs& a) { return sync_push(a); });
            }},
}};

}  // namespace

bool handle_command(const casement::AppHandle& app, casement::Invoke& call) {
    return casement::run_command<Payload>(
        kCommands, &parse_payload, app, call,
        [](auto body, const casement::AppHandle& app, casement::Invoke& call,
           casement::Arguments<Payload>& taken) {
            Arguments args(call.command, taken);
            body(app, call, args);
        });
}

std::vector<std::string_view> command_names() {
    return kCommands.names();
}

}  // namespace tolvane
