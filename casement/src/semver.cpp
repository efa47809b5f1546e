// Semantic versions: parsing "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly and ordering by
// precedence (a pre-release sorts before its release; build metadata does not count).
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "casement/context.hpp"

namespace casement {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not all digits, so parse_number rejects an empty part and compare_identifier
// treats an empty identifier as alphanumeric.
bool all_digits(std::string_view text) {
    for (char c : text)
        if (!is_digit(c)) return false;
    return !text.empty();
}

// A numeric part: digits only, no leading zero (except "0" itself), fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // "01" is rejected while "0" and "10" pass.
    if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // from_chars reports result_out_of_range for values above 64 bits, such as
    // "18446744073709551616".
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "1..2" gives ["1", "", "2"] and "" gives [""], which lets callers reject
// empty segments.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Dot-separated identifiers of a pre-release (numeric ones without leading zeros) or of
// build metadata (any non-empty identifier).
bool valid_identifiers(std::string_view text, bool pre_release) {
    for (std::string_view part : split_dots(text)) {
        // Rejects "1.0.0-", "1.0.0-a..b" and a trailing dot, each of which splits into an empty
        // part.
        if (part.empty()) return false;
        for (char c : part)
            if (!is_identifier_char(c)) return false;
        // Only pre-release numbers refuse leading zeros: "-01" fails, "-0a" passes, and build
        // "+001" passes.
        if (pre_release && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

// Numeric identifiers compare as numbers (of any length), others in ASCII order, and a
// numeric identifier sorts before an alphanumeric one.
int compare_identifier(std::string_view a, std::string_view b) {
    bool a_num = all_digits(a), b_num = all_digits(b);
    if (a_num && b_num) {
        // Numbers have no leading zeros, so the longer one is larger: "9" < "10". At equal length,
        // comparing the characters gives numeric order.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    } else if (a_num != b_num) {
        return a_num ? -1 : 1;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_number(std::uint64_t a, std::uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) text += "-" + pre;
    if (!build.empty()) text += "+" + build;
    return text;
}

int compare(const SemVer& a, const SemVer& b) {
    if (int c = compare_number(a.major, b.major)) return c;
    if (int c = compare_number(a.minor, b.minor)) return c;
    if (int c = compare_number(a.patch, b.patch)) return c;
    // A release outranks its pre-releases: 1.0.0-rc.1 < 1.0.0.
    if (a.pre.empty() || b.pre.empty()) {
        if (a.pre.empty() && b.pre.empty()) return 0;
        return a.pre.empty() ? 1 : -1;
    }
    auto left = split_dots(a.pre), right = split_dots(b.pre);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i)
        if (int c = compare_identifier(left[i], right[i])) return c;
    // When every shared identifier is equal, the longer list ranks higher: "alpha" < "alpha.1".
    return compare_number(left.size(), right.size());
}

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer version;
    // The '+' is split off first because build metadata may contain '-': in "1.0.0+build-5" the
    // dash stays in the build.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // The first '-' starts the pre-release, which may itself contain dashes: "1.0.0-rc-1" has pre
    // "rc-1".
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(version.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]),
         patch = parse_number(core[2]);
    // A leading zero, a non-digit or a value too large for 64 bits in any core part rejects the
    // whole version.
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace casement
