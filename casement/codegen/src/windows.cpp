/*
 * Maps each window entry of the configuration onto casement::WindowSettings through the single
 * table kWindowKeys, whose rows pair a camel-case key, the member's name as text and a pointer to
 * that member. read_window walks the table, looks up each key under its camel and kebab spellings,
 * and hands what it finds to read_key, which checks the JSON type against the member's C++ type
 * before storing the value. emit_window walks the same table and prints an assignment for each
 * member that differs from a default-constructed WindowSettings. A new setting needs a row here
 * and, if its type is new, an alternative in Member and a branch in both visitors.
 */
#include "windows.hpp"

#include <array>
#include <variant>

#include <sys/try.hpp>

#include "cpp_literal.hpp"

namespace codegen {
namespace {

using casement::TitleBarStyle;
using casement::WindowSettings;
using Json = nlohmann::json;

using Member =
    std::variant<bool WindowSettings::*, double WindowSettings::*, std::string WindowSettings::*,
                 std::optional<double> WindowSettings::*, std::optional<bool> WindowSettings::*,
                 std::optional<std::string> WindowSettings::*, TitleBarStyle WindowSettings::*,
                 std::optional<std::pair<double, double>> WindowSettings::*,
                 std::optional<Json> WindowSettings::*>;

// The Member variant holds a pointer typed by its field, so std::visit selects the conversion for
// that type at compile time.
struct WindowKey {
    const char* key;    // the configuration key in camel case
    const char* field;  // the member of WindowSettings, for the generated code
    Member member;
    // Only one row sets this; its alias is the snake-case spelling.
    const char* extra_alias = nullptr;  // an alias beyond the kebab-case form
};

// The field is stringised, so the printed name always matches the pointer it is paired with.
#define WINDOW_KEY(key, field)              \
    WindowKey {                             \
        key, #field, &WindowSettings::field \
    }

// The order of the rows is the order of the lookups and also the order of the generated
// statements.
const std::array kWindowKeys = {
    WINDOW_KEY("label", label),
    WINDOW_KEY("create", create),
    WINDOW_KEY("url", url),
    WINDOW_KEY("userAgent", user_agent),
    WINDOW_KEY("dragDropEnabled", drag_drop_enabled),
    WINDOW_KEY("center", center),
    WINDOW_KEY("x", x),
    WINDOW_KEY("y", y),
    WINDOW_KEY("width", width),
    WINDOW_KEY("height", height),
    WINDOW_KEY("minWidth", min_width),
    WINDOW_KEY("minHeight", min_height),
    WINDOW_KEY("maxWidth", max_width),
    WINDOW_KEY("maxHeight", max_height),
    WINDOW_KEY("preventOverflow", prevent_overflow),
    WINDOW_KEY("resizable", resizable),
    WINDOW_KEY("maximizable", maximizable),
    WINDOW_KEY("minimizable", minimizable),
    WINDOW_KEY("closable", closable),
    WINDOW_KEY("title", title),
    WINDOW_KEY("fullscreen", fullscreen),
    WINDOW_KEY("focus", focus),
    WINDOW_KEY("focusable", focusable),
    WINDOW_KEY("transparent", transparent),
    WINDOW_KEY("maximized", maximized),
    WINDOW_KEY("visible", visible),
    WINDOW_KEY("decorations", decorations),
    WINDOW_KEY("alwaysOnBottom", always_on_bottom),
    WINDOW_KEY("alwaysOnTop", always_on_top),
    WINDOW_KEY("visibleOnAllWorkspaces", visible_on_all_workspaces),
    WINDOW_KEY("contentProtected", content_protected),
    WINDOW_KEY("skipTaskbar", skip_taskbar),
    WINDOW_KEY("windowClassname", window_classname),
    WINDOW_KEY("theme", theme),
    WINDOW_KEY("titleBarStyle", title_bar_style),
    WINDOW_KEY("trafficLightPosition", traffic_light_position),
    WINDOW_KEY("hiddenTitle", hidden_title),
    WINDOW_KEY("acceptFirstMouse", accept_first_mouse),
    WINDOW_KEY("tabbingIdentifier", tabbing_identifier),
    WINDOW_KEY("additionalBrowserArgs", additional_browser_args),
    WINDOW_KEY("shadow", shadow),
    WINDOW_KEY("windowEffects", window_effects),
    WINDOW_KEY("incognito", incognito),
    WINDOW_KEY("parent", parent),
    WINDOW_KEY("proxyUrl", proxy_url),
    WINDOW_KEY("zoomHotkeysEnabled", zoom_hotkeys_enabled),
    WINDOW_KEY("browserExtensionsEnabled", browser_extensions_enabled),
    WINDOW_KEY("useHttpsScheme", use_https_scheme),
    WINDOW_KEY("devtools", devtools),
    WINDOW_KEY("backgroundColor", background_color),
    WINDOW_KEY("backgroundThrottling", background_throttling),
    WINDOW_KEY("javascriptDisabled", javascript_disabled),
    WINDOW_KEY("allowLinkPreview", allow_link_preview),
    WindowKey{"disableInputAccessoryView", "disable_input_accessory_view",
              &WindowSettings::disable_input_accessory_view, "disable_input_accessory_view"},
    WINDOW_KEY("dataDirectory", data_directory),
    WINDOW_KEY("dataStoreIdentifier", data_store_identifier),
    WINDOW_KEY("scrollBarStyle", scroll_bar_style),
    WINDOW_KEY("activityName", activity_name),
    WINDOW_KEY("createdByActivityName", created_by_activity_name),
    WINDOW_KEY("requestedBySceneIdentifier", requested_by_scene_identifier),
    WINDOW_KEY("generalAutofillEnabled", general_autofill_enabled),
};

#undef WINDOW_KEY

// Example: "minWidth" becomes "min-width"; one-word keys such as "label" come back unchanged, so
// both lookups use the same name.
std::string kebab_case(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// Both the capitalised and the lower-case spelling are accepted; any other text, such as
// "VISIBLE", gives nullopt.
std::optional<TitleBarStyle> title_bar_style(std::string_view text) {
    if (text == "Visible" || text == "visible") return TitleBarStyle::Visible;
    if (text == "Transparent" || text == "transparent") return TitleBarStyle::Transparent;
    if (text == "Overlay" || text == "overlay") return TitleBarStyle::Overlay;
    return std::nullopt;
}

// The default branch prints Visible for any value other than the two named cases.
const char* title_bar_style_name(TitleBarStyle style) {
    switch (style) {
        case TitleBarStyle::Transparent:
            return "casement::TitleBarStyle::Transparent";
        case TitleBarStyle::Overlay:
            return "casement::TitleBarStyle::Overlay";
        default:
            return "casement::TitleBarStyle::Visible";
    }
}

// Reads one key into its field; `value` is present.
Result<void> read_key(JsonFields& fields, const WindowKey& key, const Json& value,
                      WindowSettings& window) {
    // Builds the type-mismatch diagnostic, for example "must be a number, not string", from the
    // expected kind and the JSON type that was found.
    auto wrong = [&](const char* expected) {
        return std::unexpected(fields.error(
            key.key, std::string("must be ") + expected + ", not " + type_name(value)));
    };
    return std::visit(
        [&](auto member) -> Result<void> {
            using Field = std::remove_reference_t<decltype(window.*member)>;
            if constexpr (std::is_same_v<Field, bool>) {
                if (!value.is_boolean()) return wrong("a boolean");
                window.*member = value.get<bool>();
            } else if constexpr (std::is_same_v<Field, double>) {
                if (!value.is_number()) return wrong("a number");
                // Any JSON number, whole or not, is stored as a double.
                window.*member = value.get<double>();
            } else if constexpr (std::is_same_v<Field, std::string>) {
                if (!value.is_string()) return wrong("a string");
                window.*member = value.get<std::string>();
            } else if constexpr (std::is_same_v<Field, std::optional<double>>) {
                // For optional members an explicit null is accepted and leaves the member as the
                // default-constructed WindowSettings had it.
                if (value.is_null()) return {};
                if (!value.is_number()) return wrong("a number");
                window.*member = value.get<double>();
            } else if constexpr (std::is_same_v<Field, std::optional<bool>>) {
                if (value.is_null()) return {};
                if (!value.is_boolean()) return wrong("a boolean");
                window.*member = value.get<bool>();
            } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
                if (value.is_null()) return {};
                if (!value.is_string()) return wrong("a string");
                window.*member = value.get<std::string>();
            } else if constexpr (std::is_same_v<Field, TitleBarStyle>) {
                // The title bar style is not optional, so a null here is a type error.
                if (!value.is_string()) return wrong("a string");
                auto style = title_bar_style(value.get<std::string>());
                if (!style)
                    return std::unexpected(fields.error(
                        key.key, "must be \"Visible\", \"Transparent\" or \"Overlay\""));
                window.*member = *style;
            } else if constexpr (std::is_same_v<Field, std::optional<std::pair<double, double>>>) {
                if (value.is_null()) return {};
                // Exactly two members are allowed, so {"x": 1, "y": 2, "z": 3} is rejected along
                // with a missing or non-numeric coordinate.
                if (!value.is_object() || !value.contains("x") || !value.contains("y") ||
                    !value["x"].is_number() || !value["y"].is_number() || value.size() != 2)
                    return wrong("an object with the numbers \"x\" and \"y\"");
                window.*member = std::pair(value["x"].get<double>(), value["y"].get<double>());
            } else {
                // Only the optional JSON member reaches this branch; any value except null is
                // stored unchanged.
                if (value.is_null()) return {};
                window.*member = value;
            }
            return {};
        },
        key.member);
}

}  // namespace

Result<casement::WindowSettings> read_window(JsonFields& fields) {
    WindowSettings window;
    for (const WindowKey& key : kWindowKeys) {
        std::string kebab = kebab_case(key.key);
        // TRY passes on any error from find itself; a missing key gives a null pointer.
        const Json* value = TRY(fields.find(key.key, kebab));
        // The extra alias is tried only when both the camel and kebab spellings are absent.
        if (key.extra_alias && !value) value = TRY(fields.find(key.key, key.extra_alias));
        if (!value) continue;
        TRY(read_key(fields, key, *value, window));
    }
    // finish runs only after every key of the table has been looked up.
    TRY(fields.finish());
    // label is the only required key: when it is absent it stays empty and fails here.
    if (window.label.empty()) return std::unexpected(fields.error("label", "must not be empty"));
    return window;
}

// Compares each member with a default-constructed WindowSettings, so a value that was set to its
// default prints nothing; for var "w" and a width that differs, it prints "    w.width = "
// followed by cpp_double of the width and ";".
void emit_window(std::ostream& out, const casement::WindowSettings& window,
                 const std::string& var) {
    const WindowSettings defaults;
    for (const WindowKey& key : kWindowKeys) {
        std::visit(
            [&](auto member) {
                const auto& value = window.*member;
                // The comparison uses the field type's own ==, including for optionals and JSON
                // values.
                if (value == defaults.*member) return;
                using Field = std::remove_cvref_t<decltype(value)>;
                std::string text;
                if constexpr (std::is_same_v<Field, bool>) {
                    text = value ? "true" : "false";
                } else if constexpr (std::is_same_v<Field, double>) {
                    text = cpp_double(value);
                } else if constexpr (std::is_same_v<Field, std::string>) {
                    text = cpp_string(value);
                } else if constexpr (std::is_same_v<Field, TitleBarStyle>) {
                    text = title_bar_style_name(value);
                } else {
                    // An empty optional gets here only when the default holds a value, and is
                    // printed as std::nullopt.
                    if (!value) {
                        text = "std::nullopt";
                    } else if constexpr (std::is_same_v<Field, std::optional<double>>) {
                        text = cpp_double(*value);
                    } else if constexpr (std::is_same_v<Field, std::optional<bool>>) {
                        text = *value ? "true" : "false";
                    } else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
                        text = cpp_string(*value);
                    } else if constexpr (std::is_same_v<Field,
                                                        std::optional<std::pair<double, double>>>) {
                        // Written out as a std::pair construction so that the printed text can be
                        // assigned directly to the optional pair member.
                        text = "std::pair<double, double>(" + cpp_double(value->first) + ", " +
                               cpp_double(value->second) + ")";
                    } else {
                        // The only case left is the optional JSON member, which is printed through
                        // cpp_json.
                        text = cpp_json(*value);
                    }
                }
                // One statement per line, each indented by four spaces.
                out << "    " << var << "." << key.field << " = " << text << ";\n";
            },
            key.member);
    }
}

}  // namespace codegen
