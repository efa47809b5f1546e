// The updater plug-in: validates its settings when it is registered and answers `check`,
// `download`, `install` and `download_and_install`. Network and file work runs on runtime
// workers, which answer the call themselves. A release found by `check` is kept under a numeric
// id ("rid") until it is installed; its bytes are kept only after their signature verified.
#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/executable.hpp>
#include <sys/try.hpp>

#include "casement/commands.hpp"
#include "casement/plugins.hpp"
#include "casement/updater.hpp"

namespace casement {
namespace {

namespace up = updater;

// Event name for ProgressReporter's payloads, each a JSON object with chunkLength and
// contentLength.
constexpr std::string_view kProgressEvent = "updater://download-progress";
// Progress is reported in pieces of at least this size (and at the end), not per network read.
constexpr std::size_t kProgressStep = std::size_t{64} * 1024;
// Releases kept at once; the oldest is forgotten first.
constexpr std::size_t kMaxPending = 4;

// One release found by check. It holds the manifest data and the transfer options check used,
// which are the base for its download. It also holds the downloaded bytes once their signature has
// verified, which is what install alone reads.
struct Pending {
    up::Release release;
    up::TransferOptions transfer;
    std::optional<std::vector<std::uint8_t>> verified;
};

// State shared by the plug-in and by every worker it spawns through a copy of the shared_ptr;
// workers take mutex before touching key, pending, next_rid or a Pending's verified bytes.
struct Shared {
    up::UpdaterSettings settings;
    // Until initialize parses a key, downloads are refused with this message.
    std::expected<up::PublicKey, std::string> key =
        std::unexpected("no updater public key is configured");
    std::mutex mutex;
    // Keyed by rid; since rids only grow, begin() is the oldest entry.
    std::map<std::uint64_t, std::shared_ptr<Pending>> pending;
    // The first rid handed out is 1.
    std::uint64_t next_rid = 1;
};

// The call's arguments as a JSON object (null gives an empty object).
[[nodiscard]] std::expected<nlohmann::json, std::string> arguments(
    std::string_view command, Arguments<nlohmann::json>& taken) {
    // A byte payload holds no JSON and is refused with the same message as a non-object.
    auto* json = std::get_if<nlohmann::json>(&taken.value);
    if (!json) return std::unexpected(fmt::format("updater `{}` takes a JSON object", command));
    // Missing arguments count as an object with no fields, so check can be called with none.
    if (json->is_null()) return nlohmann::json::object();
    if (!json->is_object())
        return std::unexpected(fmt::format("updater `{}` takes a JSON object", command));
    // The JSON is moved out of the call's arguments rather than copied.
    return std::move(*json);
}

// Only an unsigned JSON integer is accepted; a negative number, a float or a string rid is
// rejected before any lookup.
[[nodiscard]] std::expected<std::uint64_t, std::string> read_rid(const nlohmann::json& args) {
    const auto it = args.find("rid");
    if (it == args.end() || !it->is_number_unsigned())
        return std::unexpected("updater `rid` must be the id that `check` gave");
    return it->get<std::uint64_t>();
}

std::string to_json_text(const nlohmann::ordered_json& value) {
    // Compact output with non-ASCII text left unescaped; invalid UTF-8 in manifest strings is
    // replaced rather than making dump throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Emits download progress in pieces of kProgressStep; flush() reports the rest.
class ProgressReporter {
  public:
    explicit ProgressReporter(AppHandle app) : app_(std::move(app)) {}
    // The latest total replaces the earlier one. Example: three 30 KiB chunks emit nothing after
    // the second (61440 bytes) and one event of 92160 bytes after the third, leaving 0 pending.
    void add(std::size_t chunk, std::optional<std::uint64_t> total) {
        pending_ += chunk;
        total_ = total;
        if (pending_ >= kProgressStep) flush();
    }
    void flush() {
        // Nothing is emitted when no bytes are waiting, so a flush right after an exact 65536-byte
        // piece sends no event.
        if (pending_ == 0) return;
        // contentLength stays null when no total was given.
        nlohmann::json payload = {{"chunkLength", pending_}, {"contentLength", nullptr}};
        if (total_) payload["contentLength"] = *total_;
        app_.emit(kProgressEvent, payload.dump());
        pending_ = 0;
    }

  private:
    AppHandle app_;
    std::size_t pending_ = 0;
    std::optional<std::uint64_t> total_;
};

class UpdaterPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "updater"; }

    std::expected<void, Error> initialize(const AppHandle&,
                                          const nlohmann::json& settings) override {
        // Invalid settings fail registration, but a missing or unparsable key does not.
        auto parsed = up::parse_settings(settings);
        if (!parsed) {
            return std::unexpected(
                Error{Error::Kind::PluginInitialization, std::move(parsed.error()), {}});
        }
        shared_->settings = std::move(*parsed);
        // A bad key is reported when an update is to be verified, not at start-up.
        shared_->key = up::parse_public_key(shared_->settings.pubkey);
        return {};
    }

    bool handle(const AppHandle& app, Invoke& call) override;
    std::vector<std::string_view> commands() const override;

    // Starts `command`: a check, or the download and install steps of the update `rid` names.
    void start(std::string_view command, const AppHandle& app, Invoke& call,
               Arguments<nlohmann::json>& taken) {
        // A malformed argument object is rejected on the call's own reply, before that reply is
        // moved.
        auto args = arguments(command, taken);
        if (!args) return call.reply.reject_message(args.error());
        // The reply is moved into a shared_ptr so a spawned worker can answer after start returns.
        auto reply = std::make_shared<Reply>(std::move(call.reply));
        if (command == "check") return start_check(app, *args, reply);
        // Every command other than check names a release by rid.
        auto rid = read_rid(*args);
        if (!rid) return reply->reject_message(rid.error());
        // download gives download only, install gives install only, and download_and_install gives
        // both.
        const bool download = command != "install";
        const bool install = command != "download";
        start_transfer(app, *args, *rid, download, install, reply);
    }

  private:
    // Only the settings' transport flags; per-call arguments may then add headers and a timeout.
    up::TransferOptions base_transfer() const {
        up::TransferOptions transfer;
        transfer.insecure_transport = shared_->settings.dangerous_insecure_transport_protocol;
        transfer.accept_invalid_certs = shared_->settings.dangerous_accept_invalid_certs;
        transfer.accept_invalid_hostnames = shared_->settings.dangerous_accept_invalid_hostnames;
        return transfer;
    }

    void start_check(const AppHandle& app, const nlohmann::json& args,
                     const std::shared_ptr<Reply>& reply) {
        up::CheckRequest request;
        request.endpoints = shared_->settings.endpoints;
        request.arch = std::string(up::build_arch());
        request.current = app.context().package_info.version;
        request.transfer = base_transfer();
        // target is validated before the transfer arguments; either error rejects without spawning
        // a worker.
        auto target = up::parse_target(args);
        if (!target) return reply->reject_message(target.error());
        if (auto ok = up::apply_transfer_args(args, request.transfer); !ok)
            return reply->reject_message(ok.error());
        // Without a target the manifest is looked up under linux-<arch>, e.g. linux-x86_64. A
        // given target such as custom is used both as the endpoint target and as the platform key.
        request.target = target->value_or("linux");
        request.platform = target->value_or("linux-" + request.arch);

        // The request is moved into the worker. A check error rejects the call, and finding no
        // release answers null.
        app.spawn([shared = shared_, request = std::move(request), reply]() {
            auto found = up::check_endpoints(request);
            if (!found) return reply->reject_message(found.error());
            if (!*found) return reply->resolve("null");
            auto pending = std::make_shared<Pending>();
            pending->release = std::move(**found);
            pending->transfer = request.transfer;
            // The rid is assigned and the entry stored under the lock, since several checks may
            // finish at once.
            std::uint64_t rid = 0;
            {
                std::lock_guard lock(shared->mutex);
                rid = shared->next_rid++;
                shared->pending[rid] = pending;
                // Example: the fifth check gets rid 5, the map holds rids 1 to 5, and rid 1 is
                // dropped. A transfer already holding rid 1's Pending keeps it alive through its
                // shared_ptr.
                while (shared->pending.size() > kMaxPending)
                    shared->pending.erase(shared->pending.begin());
            }
            // Read outside the lock; this worker holds its own shared_ptr to the entry.
            const auto& release = pending->release;
            const nlohmann::ordered_json result = {
                {"rid", rid},
                {"currentVersion", request.current.to_string()},
                {"version", release.version_text},
                {"date", release.pub_date ? nlohmann::ordered_json(*release.pub_date) : nullptr},
                {"body", release.notes ? nlohmann::ordered_json(*release.notes) : nullptr},
                {"rawJson", release.raw},
            };
            reply->resolve(to_json_text(result));
        });
    }

    void start_transfer(const AppHandle& app, const nlohmann::json& args, std::uint64_t rid,
                        bool download, bool install, const std::shared_ptr<Reply>& reply) {
        // Looked up once here; the shared_ptr keeps the entry usable even if eviction or another
        // install removes it from the map.
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard lock(shared_->mutex);
            if (const auto it = shared_->pending.find(rid); it != shared_->pending.end())
                pending = it->second;
        }
        if (!pending)
            return reply->reject_message(fmt::format("no update with rid {} is known", rid));
        // Per-call headers and timeout go on a copy, so they never change the options stored with
        // the release.
        auto transfer = pending->transfer;
        if (auto ok = up::apply_transfer_args(args, transfer); !ok)
            return reply->reject_message(ok.error());

        app.spawn([shared = shared_, app, pending, transfer = std::move(transfer), rid, download,
                   install, reply]() {
            std::optional<std::vector<std::uint8_t>> bytes;
            if (download) {
                // The key is copied under the lock and checked before any network use.
                std::expected<up::PublicKey, std::string> key;
                {
                    std::lock_guard lock(shared->mutex);
                    key = shared->key;
                }
                // Nothing is fetched that could not be verified.
                if (!key) return reply->reject_message(key.error());
                ProgressReporter progress(app);
                auto verified = up::download_verified(
                    pending->release, *key, transfer,
                    [&progress](std::size_t chunk, std::optional<std::uint64_t> total) {
                        progress.add(chunk, total);
                    });
                // Sends the remainder below kProgressStep, whether the download succeeded or
                // failed.
                progress.flush();
                if (!verified) return reply->reject_message(verified.error());
                bytes = std::move(*verified);
            } else {
                // install alone reuses bytes stored by an earlier download; they are copied under
                // the lock because a concurrent download may be writing them.
                std::lock_guard lock(shared->mutex);
                if (pending->verified) bytes = pending->verified;
            }
            if (!bytes)
                return reply->reject_message(
                    fmt::format("update {} has not been downloaded; call `download` first", rid));

            // download alone stores the verified bytes on the release and answers null; a second
            // download replaces them.
            if (!install) {
                std::lock_guard lock(shared->mutex);
                pending->verified = std::move(bytes);
                return reply->resolve("null");
            }
            // The file to replace is the running executable itself.
            auto target = sys::current_executable();
            if (!target) {
                return reply->reject_message("cannot find the running executable: " +
                                             target.error().description());
            }
            // The running version is passed so install_update can refuse a release that is not
            // newer.
            if (auto ok = up::install_update(pending->release, *bytes,
                                             app.context().package_info.version, *target);
                !ok)
                return reply->reject_message("cannot install the update: " + ok.error());
            {
                std::lock_guard lock(shared->mutex);
                // After a successful install the rid is forgotten, so installing with it again
                // finds no update.
                shared->pending.erase(rid);
            }
            reply->resolve("null");
        });
    }

    // Created with the plug-in; each worker holds a copy of this pointer.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Each command starts its work on the async runtime and answers from there.
using UpdaterCommand =
    Command<void (*)(UpdaterPlugin&, const AppHandle&, Invoke&, Arguments<nlohmann::json>&)>;

// Each command name yields a distinct plain function matching UpdaterCommand's pointer type. The
// name is bound by reference, so it must have static storage like the constants below.
template <const std::string_view& Name>
void start(UpdaterPlugin& self, const AppHandle& app, Invoke& call,
           Arguments<nlohmann::json>& args) {
    self.start(Name, app, call, args);
}

constexpr std::string_view kCheck = "check", kDownload = "download",
                           kDownloadAndInstall = "download_and_install", kInstall = "install";

// Each entry runs on the main thread, where it only validates and spawns; network and file work
// runs on workers.
constexpr CommandTable kUpdaterCommands{std::array{
    UpdaterCommand{kCheck, RunsOn::MainThread, Takes::JsonOrBytes, start<kCheck>},
    UpdaterCommand{kDownload, RunsOn::MainThread, Takes::JsonOrBytes, start<kDownload>},
    UpdaterCommand{kDownloadAndInstall, RunsOn::MainThread, Takes::JsonOrBytes,
                   start<kDownloadAndInstall>},
    UpdaterCommand{kInstall, RunsOn::MainThread, Takes::JsonOrBytes, start<kInstall>},
}};

bool UpdaterPlugin::handle(const AppHandle& app, Invoke& call) {
    // The lambda calls the chosen entry's function with this plug-in.
    return run_command<nlohmann::json>(
        kUpdaterCommands, &parse_json_payload, app, call,
        [this](auto body, const AppHandle& app, Invoke& call, Arguments<nlohmann::json>& args) {
            body(*this, app, call, args);
        });
}

std::vector<std::string_view> UpdaterPlugin::commands() const {
    // The names come from the same table that handle dispatches on.
    return kUpdaterCommands.names();
}

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() {
    return std::make_unique<UpdaterPlugin>();
}

}  // namespace casement
