// The updater plug-in: validates its settings when it is registered. Checking, downloading and
// installing updates are answered with an error until they are built.
#include <glib.h>

#include <nlohmann/json.hpp>

#include "casement/plugins.hpp"

namespace casement {
namespace {

// Returned when an endpoint's scheme is not https and dangerousInsecureTransportProtocol is not
// true.
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The scheme of `url`, lower-cased, or "" when it does not parse as an absolute URL.
std::string scheme_of(const std::string& url) {
    GError* error = nullptr;
    // A relative or malformed URL makes g_uri_parse return null; the error it set must be cleared
    // or it leaks.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return {};
    }
    // The scheme is copied into a std::string before g_uri_unref, since the returned text belongs
    // to the GUri.
    std::string scheme = g_uri_get_scheme(uri);
    g_uri_unref(uri);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    return scheme;
}

class UpdaterPlugin final : public Plugin {
public:
    std::string_view name() const override { return "updater"; }

    std::expected<void, std::string> initialize(const AppHandle&,
                                                const nlohmann::json& settings) override {
        // Null settings mean no updater configuration: nothing is checked or stored.
        if (settings.is_null()) return {};
        if (!settings.is_object()) return std::unexpected("updater settings must be an object");
        const bool insecure_allowed = settings.value("dangerousInsecureTransportProtocol", false);
        if (const auto it = settings.find("endpoints"); it != settings.end()) {
            if (!it->is_array()) return std::unexpected("updater endpoints must be a list of URLs");
            // Every endpoint is checked before any is stored, so a failing list leaves endpoints_
            // unchanged.
            for (const auto& endpoint : *it) {
                if (!endpoint.is_string())
                    return std::unexpected("updater endpoints must be a list of URLs");
                const auto scheme = scheme_of(endpoint.get<std::string>());
                if (scheme.empty())
                    return std::unexpected("invalid updater endpoint URL: " +
                                           endpoint.get<std::string>());
                if (scheme != "https" && !insecure_allowed)
                    return std::unexpected(std::string(kInsecureEndpoint));
            }
            endpoints_ = it->get<std::vector<std::string>>();
        }
        // A pubkey that is absent or not a string is ignored without an error.
        if (const auto it = settings.find("pubkey"); it != settings.end() && it->is_string())
            pubkey_ = it->get<std::string>();
        return {};
    }

    bool handle(const AppHandle&, Invoke& call) override {
        // These four commands are claimed and rejected. Every other command returns false and is
        // not answered here.
        if (call.command == "check" || call.command == "download" || call.command == "install" ||
            call.command == "download_and_install") {
            call.reply.reject_message("updater: `" + call.command +
                                      "` is not available in this build");
            return true;
        }
        return false;
    }

private:
    std::vector<std::string> endpoints_;
    std::string pubkey_;
};

}  // namespace

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace casement
