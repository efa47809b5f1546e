// The updater's working parts, apart from the plug-in that exposes them to pages: its settings,
// the update manifest, minisign signatures, the HTTP transfers and the replacement of the
// running executable. Every function here is safe to call from any thread; the ones that touch
// the network or the disk block and belong on a worker, never on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "casement/context.hpp"

namespace casement::updater {

// ---- settings ----

struct UpdaterSettings {
    std::vector<std::string>
        endpoints;       // URL templates with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;  // base64 of a minisign public-key file
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

// Reads the plug-in's settings object (null gives the defaults: no endpoints). Refuses an
// endpoint that is not an absolute URL, and one whose scheme is not https unless
// dangerousInsecureTransportProtocol is true.
[[nodiscard]] std::expected<UpdaterSettings, std::string> parse_settings(
    const nlohmann::json& settings);

// Ok when `url` is an absolute URL whose scheme is https, or http with `insecure_allowed`.
[[nodiscard]] std::expected<void, std::string> check_transport(const std::string& url,
                                                               bool insecure_allowed);

// The processor architecture this program was built for ("x86_64", "aarch64", ...).
std::string_view build_arch();

// `endpoint` with every {{target}}, {{arch}} and {{current_version}} replaced.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

// ---- manifest ----

struct Release {
    SemVer version;
    std::string version_text;             // as the manifest wrote it
    std::optional<std::string> notes;     // "notes"
    std::optional<std::string> pub_date;  // "pub_date"
    std::string url;                      // where the update is downloaded from
    std::string signature;                // base64 of the update's .minisig file
    nlohmann::ordered_json raw;           // the whole manifest, keys in their order
};

// Parses an update manifest: {"version", "notes"?, "pub_date"?, "platforms": {KEY: {"url",
// "signature"}}} or the flat {"version", "url", "signature", ...}. `platform` is the key looked
// up in "platforms" ("linux-x86_64").
[[nodiscard]] std::expected<Release, std::string> parse_manifest(std::string_view body,
                                                                 std::string_view platform);

// ---- signatures ----

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the configured key: base64 of a two-line minisign public-key file (comment line and
// key line). The bare key line is accepted as well.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view pubkey);

// Checks `data` against `signature` (base64 of a .minisig file, or its text): the key id must
// be the key's, the signature over the data's BLAKE2b-512 digest (algorithm "ED") and the
// global signature over signature and trusted comment must both verify. Legacy signatures
// over the data itself ("Ed") are refused.
[[nodiscard]] std::expected<void, std::string> verify_signature(std::span<const std::uint8_t> data,
                                                                std::string_view signature,
                                                                const PublicKey& key);

// ---- transfers ----

struct TransferOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> timeout_ms;  // whole transfer; none: no limit
    bool insecure_transport = false;          // http allowed besides https
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // Certificates trusted instead of the system's; set only by tests, which serve a
    // certificate of their own.
    std::optional<std::filesystem::path> ca_file;
};

// Checks request headers supplied by a page: names are HTTP tokens, values have no line breaks.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, std::string>
parse_headers(const nlohmann::json& headers);

// The `target` of a check call: none, or a plain name (letters, digits, - and _) that replaces
// the operating-system name in the endpoint and is the manifest's platform key.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> parse_target(
    const nlohmann::json& args);

// Applies a call's optional `headers` (object of strings) and `timeout` (milliseconds for the
// whole transfer) to `transfer`.
[[nodiscard]] std::expected<void, std::string> apply_transfer_args(const nlohmann::json& args,
                                                                   TransferOptions& transfer);

struct HttpResponse {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Called for each received piece: its length and the announced total (none when unknown).
using ProgressFn = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// GET `url`, following redirects only to the schemes `options` allow. A body beyond
// `max_bytes` aborts the transfer.
[[nodiscard]] std::expected<HttpResponse, std::string> http_get(const std::string& url,
                                                                const TransferOptions& options,
                                                                std::uint64_t max_bytes,
                                                                const ProgressFn& progress = {});

struct CheckRequest {
    std::vector<std::string> endpoints;
    std::string target;    // fills {{target}}: "linux"
    std::string platform;  // manifest platform key: "linux-x86_64"
    std::string arch;
    SemVer current;
    TransferOptions transfer;
};

// Asks each endpoint in turn until one answers 204 (no update) or 200 with a valid manifest.
// Gives the release when it is newer than the current version, nullopt otherwise; an error
// naming the last failure when no endpoint answered usefully.
[[nodiscard]] std::expected<std::optional<Release>, std::string> check_endpoints(
    const CheckRequest& request);

// Downloads the release and verifies its signature with `key`; gives the verified bytes.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> download_verified(
    const Release& release, const PublicKey& key, const TransferOptions& options,
    const ProgressFn& progress = {});

// ---- install ----

// Ok when `bytes` are a program that this machine runs: an ELF executable (or, for a
// position-independent one, shared object) of this build's word size, byte order and machine
// (e_machine). The error names what the bytes are instead (an archive, a script, ...).
[[nodiscard]] std::expected<void, std::string> check_executable(
    std::span<const std::uint8_t> bytes);

// Replaces `target` with `bytes` atomically (sys::replace_file): a temporary file beside it,
// made executable (0755, whatever the umask), flushed to disk and renamed over `target`, then
// the folder flushed. Bytes that check_executable refuses are refused before anything is
// written; `target` is untouched on any failure before the rename. A folder flush that fails
// after it is an error too ("installed, but cannot sync the folder ...").
[[nodiscard]] std::expected<void, std::string> replace_executable(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& target);

// Installs the verified bytes of `release` over `target` (replace_executable); a release whose
// version is not newer than `current` is refused before anything is written.
[[nodiscard]] std::expected<void, std::string> install_update(const Release& release,
                                                              std::span<const std::uint8_t> bytes,
                                                              const SemVer& current,
                                                              const std::filesystem::path& target);

}  // namespace casement::updater
