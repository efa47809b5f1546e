#include "read_config.hpp"

#include <sys/try.hpp>

#include "context_support.hpp"
#include "json_fields.hpp"
#include "windows.hpp"

namespace codegen {
namespace {

using Json = nlohmann::json;

// Reverse-domain form: two or more dot-separated labels of letters, digits and hyphens.
bool valid_identifier(std::string_view text) {
    std::size_t labels = 0, length = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (length == 0) return false;
            ++labels;
            length = 0;
            continue;
        }
        char c = text[i];
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
        ++length;
    }
    return labels >= 2;
}

Result<std::string> read_url(JsonFields& fields, std::string_view key) {
    const std::string text = TRY(fields.required_string(key));
    auto url = casement::context_support::normalise_url(text);
    if (!url)
        return std::unexpected(
            fields.error(key, "is not a valid absolute URL (" + url.error() + ")"));
    return *url;
}

Result<void> read_security(JsonFields& fields, casement::SecuritySettings& security) {
    security.csp = TRY(fields.string("csp"));
    security.dev_csp = TRY(fields.string("devCsp", "dev-csp"));
    const Json* headers = TRY(fields.find("headers"));
    if (headers && !headers->is_null()) {
        auto header_fields =
            TRY(JsonFields::open(fields.file(), fields.entry("headers"), *headers));
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            auto value = TRY(header_fields.string(it.key()));
            if (!value) return std::unexpected(header_fields.error(it.key(), "has no value"));
            security.headers.emplace(it.key(), std::move(*value));
        }
    }
    if (auto capabilities = TRY(fields.strings("capabilities")))
        security.capabilities = std::move(*capabilities);
    security.dangerous_disable_asset_csp_modification =
        TRY(fields.boolean("dangerousDisableAssetCspModification",
                           "dangerous-disable-asset-csp-modification"))
            .value_or(false);
    const Json* asset_protocol = TRY(fields.find("assetProtocol", "asset-protocol"));
    if (asset_protocol && !asset_protocol->is_null()) {
        auto asset =
            TRY(JsonFields::open(fields.file(), fields.entry("assetProtocol"), *asset_protocol));
        auto enable = TRY(asset.boolean("enable"));
        auto scope = TRY(asset.strings("scope"));
        TRY(asset.finish());
        security.asset_protocol.enabled = enable.value_or(false);
        if (scope) security.asset_protocol.scope = std::move(*scope);
    }
    if (auto pattern = TRY(fields.string("pattern"))) {
        if (*pattern == "plain")
            security.pattern = casement::Pattern::Plain;
        else if (*pattern == "isolation")
            security.pattern = casement::Pattern::Isolation;
        else
            return std::unexpected(fields.error("pattern", "must be \"plain\" or \"isolation\""));
    }
    security.freeze_prototype =
        TRY(fields.boolean("freezePrototype", "freeze-prototype")).value_or(false);
    return fields.finish();
}

Result<void> read_app(JsonFields& fields, casement::AppConfiguration& config) {
    const Json* windows = TRY(fields.find("windows"));
    if (windows && !windows->is_null()) {
        if (!windows->is_array())
            return std::unexpected(fields.error("windows", "must be an array"));
        for (std::size_t i = 0; i < windows->size(); ++i) {
            std::string entry = fields.entry("windows") + "[" + std::to_string(i) + "]";
            auto window_fields = TRY(JsonFields::open(fields.file(), entry, (*windows)[i]));
            auto window = TRY(read_window(window_fields));
            for (const auto& other : config.windows)
                if (other.label == window.label)
                    return std::unexpected(window_fields.error(
                        "label", "names a second window \"" + window.label + "\""));
            config.windows.push_back(std::move(window));
        }
    }
    const Json* security = TRY(fields.find("security"));
    if (security && !security->is_null()) {
        auto security_fields =
            TRY(JsonFields::open(fields.file(), fields.entry("security"), *security));
        TRY(read_security(security_fields, config.security));
    }
    auto private_api = TRY(fields.boolean("macosPrivateApi", "macos-private-api"));
    auto global_api = TRY(fields.boolean("withGlobalApi", "with-global-api"));
    auto app_id = TRY(fields.boolean("linuxAppId", "linux-app-id"));
    config.macos_private_api = private_api.value_or(false);
    config.with_global_api = global_api.value_or(false);
    config.linux_app_id = app_id.value_or(false);
    return fields.finish();
}

}  // namespace

Result<ConfigModel> read_config(const std::filesystem::path& file,
                                const std::filesystem::path& root) {
    const Json json = TRY(read_json_file(file));
    auto fields = TRY(JsonFields::open(file.string(), "", json));
    ConfigModel model;
    auto& config = model.config;

    // Identity first, as the context is built in this order.
    config.product_name = TRY(fields.required_string("productName"));
    if (config.product_name.empty())
        return std::unexpected(fields.error("productName", "must not be empty"));
    config.version = TRY(fields.required_string("version"));
    auto semver = casement::SemVer::parse(config.version);
    if (!semver)
        return std::unexpected(fields.error(
            "version", "\"" + config.version + "\" is not a semantic version (MAJOR.MINOR.PATCH)"));
    config.identifier = TRY(fields.required_string("identifier"));
    if (!valid_identifier(config.identifier))
        return std::unexpected(fields.error(
            "identifier", "\"" + config.identifier + "\" is not in reverse-domain form"));
    config.main_binary_name = TRY(fields.string("mainBinaryName", "main-binary-name"));

    if (const Json* app = TRY(fields.find("app"))) {
        auto app_fields = TRY(JsonFields::open(file.string(), "app", *app));
        TRY(read_app(app_fields, config));
    }

    config.dev_url = TRY(read_url(fields, "devUrl"));
    config.app_url = TRY(read_url(fields, "appUrl"));

    if (const Json* bundle = TRY(fields.find("bundle"))) {
        auto bundle_fields = TRY(JsonFields::open(file.string(), "bundle", *bundle));
        auto icons = TRY(bundle_fields.strings("icon"));
        TRY(bundle_fields.finish());
        if (icons) config.bundle.icon = std::move(*icons);
    }
    for (const auto& icon : config.bundle.icon) {
        if (std::filesystem::path(icon).extension() == ".png") {
            model.window_icon = root / icon;
            break;
        }
    }
    if (model.window_icon.empty())
        return std::unexpected(fields.error("bundle.icon", "names no PNG image"));

    const Json* plugins = TRY(fields.find("plugins"));
    if (plugins && !plugins->is_null()) {
        if (!plugins->is_object())
            return std::unexpected(fields.error("plugins", "must be an object"));
        for (auto it = plugins->begin(); it != plugins->end(); ++it)
            config.plugins.emplace(it.key(), it.value());
    }

    const Json* package = TRY(fields.find("package"));
    model.identity.name = config.product_name;
    model.identity.version = *semver;
    if (!package) return std::unexpected(fields.error("package", "is missing"));
    auto package_fields = TRY(JsonFields::open(file.string(), "package", *package));
    model.identity.package_name = TRY(package_fields.required_string("name"));
    model.identity.authors = TRY(package_fields.string("authors")).value_or("");
    model.identity.description = TRY(package_fields.string("description")).value_or("");
    TRY(package_fields.finish());

    TRY(fields.finish());
    return model;
}

}  // namespace codegen
