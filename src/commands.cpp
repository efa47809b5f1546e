#include "commands.hpp"

#include <optional>
#include <string>
#include <string_view>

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

// The arguments of one call: the payload parsed once, on first use, and the rejection texts of
// taking an argument out of it.
class Arguments {
  public:
    Arguments(std::string_view command, const casement::Invoke& call)
        : command_(command), call_(call) {}

    // A text argument under `key`.
    [[nodiscard]] std::expected<std::string, std::string> text(std::string_view key) {
        const json::Value* value = TRY(member(key));
        auto text = decode_text(*value);
        if (!text) return std::unexpected(rejection(key, text.error()));
        return std::move(*text);
    }

    // A record argument under "args", decoded by `decode`.
    template <class Decode>
    auto record(Decode decode)
        -> std::expected<typename decltype(decode(std::declval<const json::Value&>()))::value_type,
                         std::string> {
        const json::Value* value = TRY(member("args"));
        auto decoded = decode(*value);
        if (!decoded) return std::unexpected(rejection("args", decoded.error()));
        return std::move(*decoded);
    }

  private:
    [[nodiscard]] std::expected<const json::Value*, std::string> member(std::string_view key) {
        const std::string* text = call_.json();
        if (!text) {
            return std::unexpected(
                rejection(key, "command " + std::string(command_) + " expected a value for key " +
                                   std::string(key) + " but the IPC call used a bytes payload"));
        }
        if (!parsed_) {
            auto parsed = json::parse(*text);
            if (!parsed) return std::unexpected(rejection(key, parsed.error()));
            parsed_ = std::move(*parsed);
        }
        const json::Value* value = parsed_->find(key);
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
    const casement::Invoke& call_;
    std::optional<json::Value> parsed_;
};

// Answers a body's outcome: the encoded result, or the error's JSON object.
template <class T>
void answer(casement::Invoke& call, Result<T> outcome) {
    if (outcome) {
        call.reply.resolve(encode(*outcome));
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

}  // namespace

bool handle_command(const casement::AppHandle& app, casement::Invoke& call) {
    const std::string_view name = call.command;
    Arguments args(name, call);

    if (name == "tolvane_fs_list_files") {
        dispatch(
            call, [&] { return args.text("vaultPath"); },
            [](const std::string& vault) { return list_files(vault); });
    } else if (name == "tolvane_fs_read_file") {
        dispatch(
            call,
            [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
                std::string vault = TRY(args.text("vaultPath"));
                std::string rel = TRY(args.text("relPath"));
                return std::pair{std::move(vault), std::move(rel)};
            },
            [](const auto& paths) { return read_file(paths.first, paths.second); });
    } else if (name == "tolvane_fs_write_file") {
        dispatch(
            call, [&] { return args.record(decode_write_file_args); },
            [](const WriteFileArgs& a) { return write_file(a); });
    } else if (name == "tolvane_fs_delete_file") {
        dispatch(
            call, [&] { return args.record(decode_delete_file_args); },
            [](const DeleteFileArgs& a) { return delete_file(a); });
    } else if (name == "tolvane_fs_choose_vault") {
        // The picker blocks until the user closes it: run it on the async runtime and answer
        // from there. The call's reply handle travels with the task.
        app.spawn([app, reply = std::move(call.reply)]() mutable {
            reply.resolve(encode(choose_vault(app)));
        });
    } else if (name == "tolvane_fs_watch_start") {
        dispatch(
            call, [&] { return args.record(decode_watch_start_args); },
            [&](const WatchStartArgs& a) {
                return watch_start(app, a, app.state<WatcherRegistry>());
            });
    } else if (name == "tolvane_fs_watch_stop") {
        dispatch(
            call, [&] { return args.record(decode_watch_stop_args); },
            [&](const WatchStopArgs& a) { return watch_stop(a, app.state<WatcherRegistry>()); });
    } else if (name == "tolvane_sync_pull") {
        dispatch(
            call, [&] { return args.record(decode_pull_args); },
            [](const PullArgs& a) { return sync_pull(a); });
    } else if (name == "tolvane_sync_push") {
        dispatch(
            call, [&] { return args.record(decode_push_args); },
            [](const PushArgs& a) { return sync_push(a); });
    } else {
        return false;
    }
    return true;
}

}  // namespace tolvane
