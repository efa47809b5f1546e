// Menu accelerator texts on any bytes. An accepted text becomes modifiers in angle brackets
// followed by one key name; letter case never matters; a refusal says why.
#include <cctype>
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "gtk/accelerator.hpp"

namespace {

// Modifiers are stripped in any order and any number, and the remainder must be a non-empty run of
// ASCII letters, digits or underscores. "<Primary><Shift>F5" reduces to "F5" and passes, while
// "<Shift>" alone leaves nothing and fails.
bool well_formed(std::string_view gtk) {
    static constexpr std::string_view kModifiers[] = {"<Primary>", "<Control>", "<Super>",
                                                      "<Alt>",     "<Mod5>",    "<Shift>"};
    bool found = true;
    // Passes repeat until one matches no modifier, because a single pass only removes modifiers
    // that happen to come in list order.
    while (found) {
        found = false;
        for (const auto m : kModifiers) {
            if (gtk.starts_with(m)) {
                gtk.remove_prefix(m.size());
                found = true;
            }
        }
    }
    if (gtk.empty()) return false;
    for (const char c : gtk)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Only bytes below 0x80 change, so multi-byte UTF-8 sequences are left intact.
std::string with_case(std::string_view text, int (*change)(int)) {
    std::string out(text);
    for (auto& c : out)
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(change(c));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using casement::detail::gtk_accelerator;
    const auto text = as_text(data, size);
    const auto gtk = gtk_accelerator(text);
    if (!gtk) {
        FUZZ_CHECK(!gtk.error().empty(), "a refusal without a message");
    } else {
        FUZZ_CHECK(well_formed(*gtk), "`%s` gave `%s`", std::string(text).c_str(), gtk->c_str());
    }
    // Both the lowered and the raised input must give the same outcome: either both refusals, or
    // the same accelerator string.
    for (const auto change : {&::tolower, &::toupper}) {
        const auto other = gtk_accelerator(with_case(text, change));
        FUZZ_CHECK(other.has_value() == gtk.has_value() && (!gtk || *other == *gtk),
                   "letter case changed the result of `%s`", std::string(text).c_str());
    }
    return 0;
}
