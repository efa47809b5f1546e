// The updater's settings, endpoint templates and update manifest.
#include <algorithm>

#include <fmt/format.h>
#include <sys/try.hpp>

#include "ascii.hpp"
#include "backend.hpp"
#include "casement/updater.hpp"

namespace casement::updater {
namespace {

// Returned when a non-https endpoint appears while insecure transport is not allowed.
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UriParts {
    std::string scheme;  // lower-cased
    std::string host;
};

// The scheme and host of `url`, or nullopt when it does not parse as an absolute URL.
std::optional<UriParts> parse_uri(const std::string& url) {
    // Scheme and host are taken from the backend's URL parser as it returns them.
    const auto uri = detail::backend::parse_url(url);
    if (!uri) return std::nullopt;
    return UriParts{uri->scheme, uri->host};
}

[[nodiscard]] std::expected<bool, std::string> bool_setting(const nlohmann::json& settings,
                                                            const char* key) {
    const auto it = settings.find(key);
    // Absent and null both mean false; any other non-boolean, such as the string "true", fails the
    // settings.
    if (it == settings.end() || it->is_null()) return false;
    if (!it->is_boolean())
        return std::unexpected(fmt::format("updater `{}` must be a boolean", key));
    return it->get<bool>();
}

// An optional text field of the manifest: absent and null give nullopt.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(
    const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string())
        return std::unexpected(fmt::format("the update manifest's `{}` must be a string", key));
    return std::optional<std::string>(it->get<std::string>());
}

[[nodiscard]] std::expected<std::string, std::string> required_text(
    const nlohmann::ordered_json& object, const char* key, std::string_view where) {
    const auto it = object.find(key);
    // An empty string counts as missing, so a manifest whose url is empty is rejected like one
    // without url.
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::unexpected(fmt::format("the update manifest has no `{}` for {}", key, where));
    return it->get<std::string>();
}

}  // namespace

std::expected<void, std::string> check_transport(const std::string& url, bool insecure_allowed) {
    const auto parts = parse_uri(url);
    if (!parts || parts->scheme.empty())
        return std::unexpected("invalid updater endpoint URL: " + url);
    if (parts->scheme == "https") {
        if (parts->host.empty()) return std::unexpected("invalid updater endpoint URL: " + url);
        return {};
    }
    // Only the insecure flag opens http, and no other scheme is accepted even then.
    if (!insecure_allowed) return std::unexpected(std::string(kInsecureEndpoint));
    if (parts->scheme != "http")
        return std::unexpected(
            fmt::format("unsupported updater URL scheme `{}`: {}", parts->scheme, url));
    if (parts->host.empty()) return std::unexpected("invalid updater endpoint URL: " + url);
    return {};
}

std::expected<UpdaterSettings, std::string> parse_settings(const nlohmann::json& settings) {
    UpdaterSettings out;
    // Null settings give a default-constructed UpdaterSettings without error.
    if (settings.is_null()) return out;
    if (!settings.is_object()) return std::unexpected("updater settings must be an object");

    // The insecure flag is read before the endpoints because each endpoint is checked against it.
    out.dangerous_insecure_transport_protocol =
        TRY(bool_setting(settings, "dangerousInsecureTransportProtocol"));
    out.dangerous_accept_invalid_certs = TRY(bool_setting(settings, "dangerousAcceptInvalidCerts"));
    out.dangerous_accept_invalid_hostnames =
        TRY(bool_setting(settings, "dangerousAcceptInvalidHostnames"));

    if (const auto it = settings.find("endpoints"); it != settings.end()) {
        if (!it->is_array()) return std::unexpected("updater endpoints must be a list of URLs");
        // The first bad entry fails the whole list; an empty list is accepted.
        for (const auto& endpoint : *it) {
            if (!endpoint.is_string())
                return std::unexpected("updater endpoints must be a list of URLs");
            auto url = endpoint.get<std::string>();
            TRY(check_transport(url, out.dangerous_insecure_transport_protocol));
            out.endpoints.push_back(std::move(url));
        }
    }
    // An absent or null pubkey leaves the default; the key text is parsed later, by initialize.
    if (const auto it = settings.find("pubkey"); it != settings.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected("updater pubkey must be a string");
        out.pubkey = it->get<std::string>();
    }
    // "windows" holds installer options of another platform; nothing here reads it.
    return out;
}

// Used in endpoint templates and in the default platform name; a 32-bit RISC-V build gives
// unknown.
std::string_view build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
    static constexpr std::array<std::string_view, 3> kNames = {"{{target}}", "{{arch}}",
                                                               "{{current_version}}"};
    const std::array<std::string_view, 3> values = {target, arch, current_version};
    std::string out;
    out.reserve(endpoint.size() + 32);
    std::size_t i = 0;
    // Scanning moves through the template only, so inserted values are never searched again, and
    // an unknown placeholder such as {{os}} is copied as it is.
    while (i < endpoint.size()) {
        bool replaced = false;
        for (std::size_t k = 0; k < kNames.size(); ++k) {
            if (endpoint.substr(i, kNames[k].size()) == kNames[k]) {
                out += values[k];
                i += kNames[k].size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += endpoint[i++];
    }
    return out;
}

std::expected<void, std::string> apply_transfer_args(const nlohmann::json& args,
                                                     TransferOptions& transfer) {
    // Given headers replace any already in transfer rather than being merged.
    if (const auto it = args.find("headers"); it != args.end() && !it->is_null()) {
        transfer.headers = TRY(parse_headers(*it));
    }
    if (const auto it = args.find("timeout"); it != args.end() && !it->is_null()) {
        // A timeout must be a number from 0 to 1e12. Fractions are truncated, so 1500.7 becomes
        // 1500 ms.
        if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 1e12)
            return std::unexpected("updater `timeout` must be a number of milliseconds");
        transfer.timeout_ms = static_cast<std::uint64_t>(it->get<double>());
    }
    return {};
}

// The target lands in a URL, so only a plain name is accepted.
std::expected<std::optional<std::string>, std::string> parse_target(const nlohmann::json& args) {
    // Absent or null means no target, so the caller falls back to its default.
    const auto it = args.find("target");
    if (it == args.end() || it->is_null()) return std::optional<std::string>{};
    // Letters, digits, - and _ are all that pass, e.g. linux-x86_64 or my_app; an empty string or
    // a non-string fails.
    const bool ok = it->is_string() && !it->get_ref<const std::string&>().empty() &&
                    std::all_of(it->get_ref<const std::string&>().begin(),
                                it->get_ref<const std::string&>().end(), [](char c) {
                                    return detail::ascii_alnum(c) || c == '-' || c == '_';
                                });
    if (!ok) return std::unexpected("updater `target` must be a name of letters, digits, - and _");
    return std::optional<std::string>(it->get<std::string>());
}

std::expected<Release, std::string> parse_manifest(std::string_view body,
                                                   std::string_view platform) {
    // Parsing does not throw; bad JSON comes back as a discarded value.
    auto json = nlohmann::ordered_json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::unexpected("the update manifest is not valid JSON");
    if (!json.is_object()) return std::unexpected("the update manifest must be a JSON object");

    Release release;
    const auto version = json.find("version");
    // version is required at the top level even when platforms is present.
    if (version == json.end() || !version->is_string())
        return std::unexpected("the update manifest has no `version`");
    release.version_text = version->get<std::string>();
    const auto semver = SemVer::parse(release.version_text);
    if (!semver)
        return std::unexpected(fmt::format(
            "the update manifest's version `{}` is not a semantic version", release.version_text));
    release.version = *semver;

    // notes and pub_date are read at the top level only.
    release.notes = TRY(optional_text(json, "notes"));
    release.pub_date = TRY(optional_text(json, "pub_date"));

    // Without platforms, url and signature are read from the top level. With it, the entry named
    // by platform, e.g. linux-x86_64, must exist and be an object.
    const nlohmann::ordered_json* entry = &json;
    std::string where = "the update";
    if (const auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object())
            return std::unexpected("the update manifest's `platforms` must be an object");
        const auto it = platforms->find(std::string(platform));
        if (it == platforms->end() || !it->is_object())
            return std::unexpected(
                fmt::format("the update manifest has no entry for platform `{}`", platform));
        entry = &*it;
        where = fmt::format("platform `{}`", platform);
    }
    release.url = TRY(required_text(*entry, "url", where));
    release.signature = TRY(required_text(*entry, "signature", where));
    // The manifest is moved only after entry, which points into it, has been used for the last
    // time.
    release.raw = std::move(json);
    return release;
}

}  // namespace casement::updater
