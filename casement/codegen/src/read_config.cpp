/*
 * Reads the application configuration JSON into a ConfigModel and stops at the first entry that
 * does not check out, returning a diagnostic that names the file and the entry. read_config goes
 * from the top down: the identity fields first, then the optional "app" section through read_app,
 * which passes each window to read_window and the security object to read_security, then the two
 * URLs, the bundle icons, the plugins and the required package section. Each nested object is
 * opened as its own JsonFields under an entry path such as "security" or "windows[0]". Each
 * object's finish() is called only after all of that object's keys have been read. Multi-word keys
 * are also looked up in kebab case.
 */
#include "read_config.hpp"

#include "context_support.hpp"
#include "json_fields.hpp"
#include "windows.hpp"

namespace codegen {
namespace {

using Json = nlohmann::json;

// Reverse-domain form: two or more dot-separated labels of letters, digits and hyphens.
bool valid_identifier(std::string_view text) {
    // labels counts the dot-separated parts and length counts the characters of the current part;
    // "com.example.app" ends with labels 3, while "com..app" fails at the empty middle label.
    std::size_t labels = 0, length = 0;
    // The loop runs one step past the end, so i == size closes the last label as a dot would; a
    // trailing dot ("com.example.") or an empty text therefore ends in an empty label and false.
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
        // Any character other than a letter, digit or hyphen, such as '_' or '/', rejects the
        // whole text.
        if (!ok) return false;
        ++length;
    }
    // Two labels is the minimum: "com.example" passes, "example" alone does not.
    return labels >= 2;
}

// NOLINTBEGIN(bugprone-macro-parentheses): `var` is the name declared, which takes none
#define TRY_ASSIGN(var, expr) \
    auto var = (expr);        \
    if (!var) return std::unexpected(std::move(var).error())
// NOLINTEND(bugprone-macro-parentheses)

Result<std::string> read_url(JsonFields& fields, std::string_view key) {
    // The key must be present and a string; the error from required_string is passed on unchanged.
    TRY_ASSIGN(text, fields.required_string(key));
    auto url = casement::context_support::normalise_url(*text);
    // The reason given by normalise_url is put in parentheses in the diagnostic, and on success
    // the normalised text is returned instead of the text as written.
    if (!url)
        return std::unexpected(
            fields.error(key, "is not a valid absolute URL (" + url.error() + ")"));
    return *url;
}

// Fills the security settings from the "security" object; absent string keys are assigned as read,
// and the three booleans become false when absent.
Result<void> read_security(JsonFields& fields, casement::SecuritySettings& security) {
    TRY_ASSIGN(csp, fields.string("csp"));
    TRY_ASSIGN(dev_csp, fields.string("devCsp", "dev-csp"));
    security.csp = *csp;
    security.dev_csp = *dev_csp;
    // "headers" is optional and may be null; when it is an object, each member is copied into
    // security.headers under its own key, so an empty object adds nothing.
    TRY_ASSIGN(headers, fields.find("headers"));
    if (*headers && !(*headers)->is_null()) {
        TRY_ASSIGN(header_fields,
                   JsonFields::open(fields.file(), fields.entry("headers"), **headers));
        for (auto it = (*headers)->begin(); it != (*headers)->end(); ++it) {
            TRY_ASSIGN(value, header_fields->string(it.key()));
            // A header whose string lookup yields no value is rejected rather than skipped.
            if (!*value) return std::unexpected(header_fields->error(it.key(), "has no value"));
            security.headers.emplace(it.key(), **value);
        }
    }
    TRY_ASSIGN(capabilities, fields.strings("capabilities"));
    if (*capabilities) security.capabilities = **capabilities;
    TRY_ASSIGN(disable_csp, fields.boolean("dangerousDisableAssetCspModification",
                                           "dangerous-disable-asset-csp-modification"));
    security.dangerous_disable_asset_csp_modification = disable_csp->value_or(false);
    TRY_ASSIGN(asset_protocol, fields.find("assetProtocol", "asset-protocol"));
    if (*asset_protocol && !(*asset_protocol)->is_null()) {
        TRY_ASSIGN(asset, JsonFields::open(fields.file(), fields.entry("assetProtocol"),
                                           **asset_protocol));
        TRY_ASSIGN(enable, asset->boolean("enable"));
        TRY_ASSIGN(scope, asset->strings("scope"));
        // finish runs before anything is stored, so a bad assetProtocol object leaves
        // security.asset_protocol unchanged.
        if (auto done = asset->finish(); !done) return done;
        security.asset_protocol.enabled = enable->value_or(false);
        if (*scope) security.asset_protocol.scope = **scope;
    }
    // Any pattern text other than the two accepted words is an error; an absent pattern keeps the
    // default.
    TRY_ASSIGN(pattern, fields.string("pattern"));
    if (*pattern) {
        if (**pattern == "plain")
            security.pattern = casement::Pattern::Plain;
        else if (**pattern == "isolation")
            security.pattern = casement::Pattern::Isolation;
        else
            return std::unexpected(fields.error("pattern", "must be \"plain\" or \"isolation\""));
    }
    TRY_ASSIGN(freeze, fields.boolean("freezePrototype", "freeze-prototype"));
    security.freeze_prototype = freeze->value_or(false);
    // finish comes last, after every known key of "security" has been looked up.
    return fields.finish();
}

Result<void> read_app(JsonFields& fields, casement::AppConfiguration& config) {
    TRY_ASSIGN(windows, fields.find("windows"));
    if (*windows && !(*windows)->is_null()) {
        // "windows" may be absent or null, but any other non-array value is an error.
        if (!(*windows)->is_array())
            return std::unexpected(fields.error("windows", "must be an array"));
        for (std::size_t i = 0; i < (*windows)->size(); ++i) {
            // The entry path carries the index, so an error inside the third window names
            // windows[2].
            std::string entry = fields.entry("windows") + "[" + std::to_string(i) + "]";
            TRY_ASSIGN(window_fields, JsonFields::open(fields.file(), entry, (**windows)[i]));
            TRY_ASSIGN(window, read_window(*window_fields));
            // Labels must be unique: each new window is compared with those already read, so a
            // second window labelled "main" fails, and the error points at its label.
            for (const auto& other : config.windows)
                if (other.label == window->label)
                    return std::unexpected(window_fields->error(
                        "label", "names a second window \"" + window->label + "\""));
            config.windows.push_back(std::move(*window));
        }
    }
    TRY_ASSIGN(security, fields.find("security"));
    if (*security && !(*security)->is_null()) {
        TRY_ASSIGN(security_fields,
                   JsonFields::open(fields.file(), fields.entry("security"), **security));
        // read_security ends with its own finish, and its error is returned as it is.
        if (auto done = read_security(*security_fields, config.security); !done) return done;
    }
    TRY_ASSIGN(private_api, fields.boolean("macosPrivateApi", "macos-private-api"));
    TRY_ASSIGN(global_api, fields.boolean("withGlobalApi", "with-global-api"));
    TRY_ASSIGN(app_id, fields.boolean("linuxAppId", "linux-app-id"));
    // The three flags default to false when absent.
    config.macos_private_api = private_api->value_or(false);
    config.with_global_api = global_api->value_or(false);
    config.linux_app_id = app_id->value_or(false);
    return fields.finish();
}

}  // namespace

Result<ConfigModel> read_config(const std::filesystem::path& file,
                                const std::filesystem::path& root) {
    TRY_ASSIGN(json, read_json_file(file));
    TRY_ASSIGN(fields, JsonFields::open(file.string(), "", *json));
    ConfigModel model;
    auto& config = model.config;

    // Identity first, as the context is built in this order.
    TRY_ASSIGN(product_name, fields->required_string("productName"));
    // A productName that is present but empty is rejected.
    if (product_name->empty())
        return std::unexpected(fields->error("productName", "must not be empty"));
    TRY_ASSIGN(version, fields->required_string("version"));
    // The parsed version is kept for identity.version further down, while config.version stores
    // the text as written.
    auto semver = casement::SemVer::parse(*version);
    if (!semver)
        return std::unexpected(fields->error(
            "version", "\"" + *version + "\" is not a semantic version (MAJOR.MINOR.PATCH)"));
    TRY_ASSIGN(identifier, fields->required_string("identifier"));
    // For example "com.example.app" passes and "my_app" fails.
    if (!valid_identifier(*identifier))
        return std::unexpected(
            fields->error("identifier", "\"" + *identifier + "\" is not in reverse-domain form"));
    // The identity is stored only after all three checks have passed.
    config.product_name = *product_name;
    config.version = *version;
    config.identifier = *identifier;
    TRY_ASSIGN(binary, fields->string("mainBinaryName", "main-binary-name"));
    config.main_binary_name = *binary;

    TRY_ASSIGN(app, fields->find("app"));
    // "app" is optional; when it is present, read_app fills the windows, the security settings and
    // the flags of config.
    if (*app) {
        TRY_ASSIGN(app_fields, JsonFields::open(file.string(), "app", **app));
        if (auto done = read_app(*app_fields, config); !done) return std::unexpected(done.error());
    }

    // Both devUrl and appUrl are required.
    TRY_ASSIGN(dev_url, read_url(*fields, "devUrl"));
    TRY_ASSIGN(app_url, read_url(*fields, "appUrl"));
    config.dev_url = *dev_url;
    config.app_url = *app_url;

    TRY_ASSIGN(bundle, fields->find("bundle"));
    if (*bundle) {
        TRY_ASSIGN(bundle_fields, JsonFields::open(file.string(), "bundle", **bundle));
        TRY_ASSIGN(icons, bundle_fields->strings("icon"));
        // The bundle object is finished before its icon list is stored.
        if (auto done = bundle_fields->finish(); !done) return std::unexpected(done.error());
        if (*icons) config.bundle.icon = **icons;
    }
    // The first entry with the extension .png becomes the window icon, resolved against root;
    // ["icons/app.ico", "icons/32.png", "icons/64.png"] picks root/icons/32.png. The test is case
    // sensitive, so ".PNG" does not count.
    for (const auto& icon : config.bundle.icon) {
        if (std::filesystem::path(icon).extension() == ".png") {
            model.window_icon = root / icon;
            break;
        }
    }
    // A missing bundle, or an icon list without a PNG, ends the read here.
    if (model.window_icon.empty())
        return std::unexpected(fields->error("bundle.icon", "names no PNG image"));

    TRY_ASSIGN(plugins, fields->find("plugins"));
    if (*plugins && !(*plugins)->is_null()) {
        // Each plugin's value is kept as raw JSON under its name and is not checked here.
        if (!(*plugins)->is_object())
            return std::unexpected(fields->error("plugins", "must be an object"));
        for (auto it = (*plugins)->begin(); it != (*plugins)->end(); ++it)
            config.plugins.emplace(it.key(), it.value());
    }

    TRY_ASSIGN(package, fields->find("package"));
    model.identity.name = config.product_name;
    model.identity.version = *semver;
    // "package" is required; within it only "name" is required, and authors and description
    // default to empty text.
    if (*package) {
        TRY_ASSIGN(package_fields, JsonFields::open(file.string(), "package", **package));
        TRY_ASSIGN(name, package_fields->required_string("name"));
        TRY_ASSIGN(authors, package_fields->string("authors"));
        TRY_ASSIGN(description, package_fields->string("description"));
        if (auto done = package_fields->finish(); !done) return std::unexpected(done.error());
        model.identity.package_name = *name;
        model.identity.authors = authors->value_or("");
        model.identity.description = description->value_or("");
    } else {
        return std::unexpected(fields->error("package", "is missing"));
    }

    // The top-level finish runs last, after every top-level key has been read.
    if (auto done = fields->finish(); !done) return std::unexpected(done.error());
    return model;
}

}  // namespace codegen
