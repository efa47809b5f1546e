#include "emit.hpp"

#include <algorithm>
#include <sstream>
#include <tuple>

#include "cpp_literal.hpp"
#include "windows.hpp"

namespace codegen {
namespace {

// Follows the include of the header that declares `inner`.
const char* kPrelude = R"cpp(
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <sys/try.hpp>

#include "catalogue_tables.hpp"
#include "context_support.hpp"
)cpp";

// Follows the opening of the application's namespace.
const char* kHelpers = R"cpp(
    namespace generated {
    extern const std::uint8_t kWindowIconRgba[];
    }  // namespace generated
    namespace {

    using Texts = std::initializer_list<const char*>;

    std::vector<std::string> texts(Texts items) {
        return {items.begin(), items.end()};
    }

    // A constant that does not parse: the context is not made.
    std::unexpected<casement::Error> invalid(std::string message) {
        return std::unexpected(casement::Error{casement::Error::Kind::Other, std::move(message), {}});
    }

    // The URL constants are parsed once more; a failure ends the context's creation.
    std::expected<std::string, casement::Error> absolute_url(const char* what, const char* text) {
        auto url = casement::context_support::normalise_url(text);
        if (!url) return invalid(std::string("invalid ") + what + " \"" + text + "\": " + url.error());
        return std::move(*url);
    }

    // Compiles each pattern of a grant; a pattern that does not compile ends the context's
    // creation.
    std::expected<std::vector<std::string>, casement::Error> glob_patterns(Texts patterns) {
        for (const char* pattern : patterns)
            if (auto ok = casement::context_support::check_glob(pattern); !ok)
                return invalid(std::string("invalid glob pattern \"") + pattern + "\": " + ok.error());
        return texts(patterns);
    }

    std::expected<casement::AllowedCommand, casement::Error> allowed_command(
        casement::Origin::Kind origin, Texts urls, Texts windows, Texts webviews) {
        casement::AllowedCommand command;
        command.origin.kind = origin;
        command.origin.urls = TRY(glob_patterns(urls));
        command.windows = TRY(glob_patterns(windows));
        command.webviews = TRY(glob_patterns(webviews));
        return command;
    }
)cpp";

std::string optional_text(const std::optional<std::string>& text) {
    return text ? "std::string(" + cpp_string(*text) + ")" : "std::nullopt";
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

void emit_security(std::ostream& out, const casement::SecuritySettings& security) {
    out << "    config.security.csp = " << optional_text(security.csp) << ";\n"
        << "    config.security.dev_csp = " << optional_text(security.dev_csp) << ";\n";
    for (const auto& [name, value] : security.headers)
        out << "    config.security.headers.emplace(" << cpp_string(name) << ", "
            << cpp_string(value) << ");\n";
    out << "    config.security.capabilities = texts(" << cpp_string_list(security.capabilities)
        << ");\n"
        << "    config.security.dangerous_disable_asset_csp_modification = "
        << bool_text(security.dangerous_disable_asset_csp_modification) << ";\n"
        << "    config.security.asset_protocol.enabled = "
        << bool_text(security.asset_protocol.enabled) << ";\n"
        << "    config.security.asset_protocol.scope = texts("
        << cpp_string_list(security.asset_protocol.scope) << ");\n"
        << "    config.security.pattern = "
        << (security.pattern == casement::Pattern::Plain ? "casement::Pattern::Plain"
                                                         : "casement::Pattern::Isolation")
        << ";\n"
        << "    config.security.freeze_prototype = " << bool_text(security.freeze_prototype)
        << ";\n";
}

struct Grant {
    const casement::AllowedCommand* command;
    std::string name;
};

std::string grant_expression(const casement::AllowedCommand& command) {
    return std::string("allowed_command(") +
           (command.origin.kind == casement::Origin::Kind::Local
                ? "casement::Origin::Kind::Local"
                : "casement::Origin::Kind::Remote") +
           ", " + cpp_string_list(command.origin.urls) + ", " + cpp_string_list(command.windows) +
           ", " + cpp_string_list(command.webviews) + ")";
}

void emit_tables(std::ostream& out, const ResolvedTables& tables) {
    // Each distinct grant is built (and its patterns compiled) once, then shared by its keys.
    std::vector<Grant> grants;
    auto grant_of = [&](const casement::AllowedCommand& command) -> std::size_t {
        for (std::size_t i = 0; i < grants.size(); ++i)
            if (same_grant(*grants[i].command, command)) return i;
        grants.push_back({&command, "grant_" + std::to_string(grants.size())});
        out << "    const casement::AllowedCommand " << grants.back().name << " = TRY("
            << grant_expression(command) << ");\n";
        return grants.size() - 1;
    };
    for (const auto* table : {&tables.allowed, &tables.denied})
        for (const auto& [key, commands] : *table)
            for (const auto& command : commands) grant_of(command);
    if (grants.empty()) return;
    // The keys go in from constant rows (key, grant) in table order: no code per key.
    out << "    {\n"
        << "        struct Row {\n"
        << "            const char* key;\n"
        << "            std::size_t grant;\n"
        << "        };\n"
        << "        const casement::AllowedCommand* const grants[] = {";
    for (std::size_t i = 0; i < grants.size(); ++i) out << (i ? ", &" : "&") << grants[i].name;
    out << "};\n";
    for (const auto& [table, name, rows] : {std::tuple{&tables.allowed, "allowed", "kAllowed"},
                                            std::tuple{&tables.denied, "denied", "kDenied"}}) {
        if (table->empty()) continue;
        out << "        static constexpr Row " << rows << "[] = {\n";
        for (const auto& [key, commands] : *table)
            for (const auto& command : commands)
                out << "            {" << cpp_string(key) << ", " << grant_of(command) << "},\n";
        out << "        };\n"
            << "        for (const Row& row : " << rows << ")\n"
            << "            table." << name << "[row.key].push_back(*grants[row.grant]);\n";
    }
    out << "    }\n";
}

}  // namespace

void emit_context_source(std::ostream& out, const GeneratorInput& input) {
    const auto& config = input.model.config;
    const auto& identity = input.model.identity;
    out << "// Generated by casement-codegen from " << input.config_file << ",\n"
        << "// the capability files, the permission manifests and the icon. Do not edit.\n"
        << "\n#include \"" << input.header << "\"\n"
        << kPrelude << "\n    namespace " << input.name_space << " {" << kHelpers;
    out << "\n}  // namespace\n\n"
        << "std::expected<casement::AppContext, casement::Error> inner(\n"
        << "    casement::WebAssetTable assets) {\n"
        << "    casement::AppConfiguration config;\n"
        << "    config.product_name = " << cpp_string(config.product_name) << ";\n"
        << "    config.version = " << cpp_string(config.version) << ";\n"
        << "    config.identifier = " << cpp_string(config.identifier) << ";\n"
        << "    config.main_binary_name = " << optional_text(config.main_binary_name) << ";\n";
    for (std::size_t i = 0; i < config.windows.size(); ++i) {
        out << "    {\n        casement::WindowSettings w;\n";
        std::ostringstream fields;
        emit_window(fields, config.windows[i], "w");
        std::string text = fields.str();
        // Indent the window's statements into the block.
        for (std::size_t pos = 0; pos < text.size();) {
            std::size_t end = text.find('\n', pos);
            out << "    " << text.substr(pos, end - pos + 1);
            pos = end + 1;
        }
        out << "        config.windows.push_back(std::move(w));\n    }\n";
    }
    out << "    config.dev_url = TRY(absolute_url(\"development URL\", "
        << cpp_string(config.dev_url) << "));\n"
        << "    config.app_url = TRY(absolute_url(\"app URL\", " << cpp_string(config.app_url)
        << "));\n";
    emit_security(out, config.security);
    out << "    config.macos_private_api = " << bool_text(config.macos_private_api) << ";\n"
        << "    config.with_global_api = " << bool_text(config.with_global_api) << ";\n"
        << "    config.linux_app_id = " << bool_text(config.linux_app_id) << ";\n"
        << "    config.bundle.icon = texts(" << cpp_string_list(config.bundle.icon) << ");\n";
    for (const auto& [name, settings] : config.plugins) {
        out << "    {\n";
        if (settings.is_object()) {
            out << "        nlohmann::json settings = nlohmann::json::object();\n";
            for (auto it = settings.begin(); it != settings.end(); ++it)
                out << "        settings[" << cpp_string(it.key()) << "] = " << cpp_json(it.value())
                    << ";\n";
        } else {
            out << "        nlohmann::json settings = " << cpp_json(settings) << ";\n";
        }
        out << "        config.plugins.emplace(" << cpp_string(name)
            << ", std::move(settings));\n    }\n";
    }
    out << "    casement::WebAssetTable web_assets = std::move(assets);\n"
        << "\n    casement::PackageIdentity identity;\n"
        << "    identity.name = " << cpp_string(identity.name) << ";\n"
        << "    auto version = casement::SemVer::parse(" << cpp_string(config.version) << ");\n"
        << "    if (!version)\n"
        << "        return invalid(std::string(\"invalid version \") + "
        << cpp_string(config.version) << ");\n"
        << "    identity.version = std::move(*version);\n"
        << "    identity.authors = " << cpp_string(identity.authors) << ";\n"
        << "    identity.description = " << cpp_string(identity.description) << ";\n"
        << "    identity.package_name = " << cpp_string(identity.package_name) << ";\n"
        << "\n    casement::AccessTable table;\n"
        << "    table.catalogue =\n"
        << "        casement::catalogue_tables::build(casement::permission_tables());\n";
    emit_tables(out, input.tables);
    out << "\n    casement::AppContext context;\n"
        << "    context.config = std::move(config);\n"
        << "    context.package_info = std::move(identity);\n"
        << "    context.app_icon = std::nullopt;\n"
        << "    context.default_window_icon.rgba = std::span<const std::uint8_t>(\n"
        << "        generated::kWindowIconRgba, " << input.icon.rgba.size() << "u);\n"
        << "    context.default_window_icon.width = " << input.icon.width << "u;\n"
        << "    context.default_window_icon.height = " << input.icon.height << "u;\n"
        << "    context.access_table = std::move(table);\n"
        << "    context.assets = std::move(web_assets);\n"
        << "    context.global_scripts = std::nullopt;\n"
        << "    return context;\n}\n\n";
    out << "}  // namespace " << input.name_space << "\n";
}

void emit_icon_source(std::ostream& out, const DecodedIcon& icon, const std::string& name_space) {
    out << "// Generated by casement-codegen: the window icon, " << icon.width << " x "
        << icon.height << " RGBA pixels. Do not edit.\n"
        << "#include <cstdint>\n\nnamespace " << name_space << "::generated {\n\n"
        << "// One byte more than the pixels: the string literal's closing NUL.\n"
        << "extern const std::uint8_t kWindowIconRgba[" << icon.rgba.size() + 1 << "];\n"
        << "alignas(16) const std::uint8_t kWindowIconRgba[" << icon.rgba.size() + 1 << "] =\n";
    constexpr std::size_t kBytesPerLine = 64;
    for (std::size_t i = 0; i < icon.rgba.size(); i += kBytesPerLine) {
        std::size_t n = std::min(kBytesPerLine, icon.rgba.size() - i);
        out << "    "
            << cpp_string(std::string_view(reinterpret_cast<const char*>(icon.rgba.data() + i), n))
            << "\n";
    }
    out << "    ;\n\n}  // namespace " << name_space << "::generated\n";
}

}  // namespace codegen
