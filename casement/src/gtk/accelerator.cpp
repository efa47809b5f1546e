// Accelerator texts of menu items ("CmdOrCtrl+Shift+S") checked and turned into GTK's
// accelerator syntax.
#include "gtk/accelerator.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace casement::detail {
namespace {

// Each byte goes to tolower as unsigned char, avoiding undefined behaviour for bytes above 0x7F.
std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A single character maps to itself lowercased if alphanumeric ("S" gives "s"), to a keysym name
// if it is listed punctuation, and otherwise to nullopt.
std::optional<std::string> gtk_key_name(std::string_view key) {
    if (key.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(key[0]);
        if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        static constexpr std::array<std::pair<char, std::string_view>, 20> kPunct{{
            {'+', "plus"},        {'-', "minus"},        {'=', "equal"},      {',', "comma"},
            {'.', "period"},      {'/', "slash"},        {';', "semicolon"},  {'\'', "apostrophe"},
            {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"}, {'`', "grave"},
            {'*', "asterisk"},    {'!', "exclam"},       {'?', "question"},   {'#', "numbersign"},
            {'$', "dollar"},      {'%', "percent"},      {'&', "ampersand"},  {'@', "at"},
        }};
        for (const auto& [ch, name] : kPunct)
            if (ch == key[0]) return std::string(name);
        return std::nullopt;
    }
    const std::string k = lower(key);
    // At most two digits after the "f" (leading zeros aside), so that the number always fits.
    if (k.size() >= 2 && k[0] == 'f' &&
        std::all_of(k.begin() + 1, k.end(), [](char c) { return std::isdigit(c); })) {
        // "F05" finds its first nonzero digit at index 2, leaving one digit, and stoi gives 5, so
        // "F5". "F25" passes the length test but is out of range. "F000" has no nonzero digit,
        // stoi gives 0, rejected.
        const auto digits = k.find_first_not_of('0', 1);
        if (digits != std::string::npos && k.size() - digits > 2) return std::nullopt;
        const int n = std::stoi(k.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    // Names are compared after lowering, so "PageUp" and "pageup" both give "Page_Up".
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNamed{{
        {"space", "space"},
        {"tab", "Tab"},
        {"enter", "Return"},
        {"return", "Return"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"printscreen", "Print"},
    }};
    for (const auto& [name, gtk] : kNamed)
        if (name == k) return std::string(gtk);
    return std::nullopt;
}

}  // namespace

// Splits the text on '+'; every part but the last is a modifier and the last is the key.
// "CmdOrCtrl+Shift+S" gives "<Primary><Shift>s".
std::expected<std::string, std::string> gtk_accelerator(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty accelerator"));
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    // "Ctrl++" names the plus key: a '+' right after a separator is the key itself.
    while (at < text.size()) {
        auto plus = text.find('+', at);
        // For "Ctrl++", the first pass takes "Ctrl" and moves `at` to 5; there the '+' sits at
        // `at`, the search restarts at 6 and finds none, so the last part is "+", giving
        // "<Control>plus".
        if (plus == at) plus = text.find('+', at + 1);
        const auto end = plus == std::string_view::npos ? text.size() : plus;
        parts.push_back(text.substr(at, end - at));
        if (plus == std::string_view::npos) break;
        at = plus + 1;
        // A trailing single '+', as in "Ctrl+", leaves nothing to name the key, so it is an error
        // rather than an empty key.
        if (at == text.size()) return std::unexpected("`" + std::string(text) + "` has no key");
    }
    std::string modifiers;
    // Modifiers keep their written order and are not deduplicated: "Shift+Shift+A" gives
    // "<Shift><Shift>a".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        if (m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" ||
            m == "commandorctrl")
            modifiers += "<Primary>";
        else if (m == "ctrl" || m == "control")
            modifiers += "<Control>";
        else if (m == "cmd" || m == "command" || m == "super" || m == "meta")
            modifiers += "<Super>";
        else if (m == "alt" || m == "option")
            modifiers += "<Alt>";
        else if (m == "altgr")
            modifiers += "<Mod5>";
        else if (m == "shift")
            modifiers += "<Shift>";
        else
            return std::unexpected("unknown modifier `" + std::string(parts[i]) + "` in `" +
                                   std::string(text) + "`");
    }
    // `parts` always holds at least one entry here, since the text is non-empty and the loop
    // pushes before it can break.
    const auto key = gtk_key_name(parts.back());
    if (!key)
        return std::unexpected("unknown key `" + std::string(parts.back()) + "` in `" +
                               std::string(text) + "`");
    return modifiers + *key;
}

}  // namespace casement::detail
