// Gitignore-format patterns: line parsing, compilation to tokens, and matching.
#include "ignore_rules.hpp"

#include <limits>

namespace tolvane::walk::detail {
namespace {

// Drops trailing spaces that are not escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view s) {
    // `keep` is one past the last byte that is not an unescaped space, and an escaping backslash
    // keeps the byte after it. For example, `a\` followed by two spaces becomes `a\` plus one
    // space. A lone trailing backslash is kept here and rejected later by `compile`.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ' ') continue;
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        keep = i + 1;
    }
    return s.substr(0, keep);
}

// ASCII-only class membership: bytes from 0x80 up belong to no class, and an unknown name matches
// nothing.
bool in_class(std::string_view name, unsigned char c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    const bool alpha = upper || lower;
    const bool graph = c >= 0x21 && c <= 0x7e;
    if (name == "alnum") return alpha || digit;
    if (name == "alpha") return alpha;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < 0x20 || c == 0x7f;
    if (name == "digit") return digit;
    if (name == "graph") return graph;
    if (name == "lower") return lower;
    if (name == "print") return graph || c == ' ';
    if (name == "punct") return graph && !alpha && !digit;
    if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

// Holds the same twelve names that `in_class` answers for, so a pattern such as "[[:foo:]]" is
// rejected as malformed by `compile`.
bool known_class(std::string_view name) {
    static constexpr std::string_view names[] = {"alnum", "alpha", "blank", "cntrl",
                                                 "digit", "graph", "lower", "print",
                                                 "punct", "space", "upper", "xdigit"};
    for (auto n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

// Splits on "\n" and drops one trailing "\r", so CRLF files parse like LF files; a last line
// without a newline still counts. Patterns are stored in file order, which `decide` relies on for
// last-match-wins.
IgnoreRules IgnoreRules::parse(std::string_view content) {
    IgnoreRules rules;
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    while (!content.empty()) {
        const auto nl = content.find('\n');
        std::string_view line = content.substr(0, nl);
        content.remove_prefix(nl == std::string_view::npos ? content.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        rules.add_line(line);
    }
    return rules;
}

// The body is trimmed first, then a leading "!" and a trailing "/" are removed. A body with no
// inner "/" matches the base name at any depth; a body with one is anchored and loses its leading
// "/". For example, "/build/" becomes dir_only with the anchored body "build".
void IgnoreRules::add_line(std::string_view line) {
    if (line.empty() || line[0] == '#') return;
    line = trim_trailing_spaces(line);
    Pattern p;
    if (line.starts_with('!')) {
        p.negated = true;
        line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
        p.dir_only = true;
        line.remove_suffix(1);
    }
    // A line that was only "!" or "/" leaves nothing to match and is dropped.
    if (line.empty()) return;
    p.basename_only = line.find('/') == std::string_view::npos;
    if (!p.basename_only && line[0] == '/') line.remove_prefix(1);
    if (line.empty()) return;
    // A malformed pattern is still stored, as Shape::never, so it never matches.
    if (!compile(line, p)) {
        p.shape = Shape::never;
        p.count = 0;
    }
    patterns_.push_back(p);
}

// Turns a pattern body into tokens, then picks the cheapest shape that matches the same texts:
// a plain literal, "*" followed by a literal (for a name), or the general token matcher.
// Returns false for a malformed pattern (trailing backslash, unclosed "[", unknown class).
bool IgnoreRules::compile(std::string_view s, Pattern& out) {
    // This pattern's tokens are appended to `tokens_` starting at index `first`; a glob pattern
    // refers to that range afterwards.
    const auto first = static_cast<std::uint32_t>(tokens_.size());
    const std::size_t n = s.size();
    auto push = [this](Op op, std::uint8_t byte = 0, std::uint16_t set = 0) {
        tokens_.push_back(Token{op, byte, set});
    };
    std::size_t i = 0;
    while (i < n) {
        const char c = s[i];
        // An escaped byte is literal: "\*" matches "*", and "\!" matches a leading "!".
        if (c == '\\') {
            if (i + 1 >= n) return false;
            push(Op::byte, static_cast<std::uint8_t>(s[i + 1]));
            i += 2;
        } else if (c == '?') {
            push(Op::any);
            ++i;
        } else if (c == '*') {
            std::size_t j = i;
            while (j < n && s[j] == '*') ++j;
            // A run of two or more "*" is special only at the start of a segment (the pattern's
            // start or after "/"); "a**b" acts as a single "*".
            const bool at_boundary = i == 0 || s[i - 1] == '/';
            if (j - i >= 2 && at_boundary && j == n) {
                push(Op::globstar_rest);
                i = j;
            } else if (j - i >= 2 && at_boundary && s[j] == '/') {
                push(Op::globstar_dirs);
                i = j + 1;
            } else if (j - i >= 2 && at_boundary && s[j] == '\\' && j + 1 < n && s[j + 1] == '/') {
                push(Op::globstar_dirs);
                i = j + 2;
            } else {
                push(Op::star);
                i = j;
            }
        } else if (c == '[') {
            // Handles bracket expressions. A leading "!" or "^" negates the set, "]" in first
            // place is a member (so "[]a]" holds "]" and "a"), and a missing closing "]" makes the
            // pattern malformed.
            std::bitset<256> set;
            std::size_t j = i + 1;
            bool negate = false;
            if (j < n && (s[j] == '!' || s[j] == '^')) {
                negate = true;
                ++j;
            }
            bool first_member = true;
            for (;;) {
                if (j >= n) return false;
                unsigned char lo = static_cast<unsigned char>(s[j]);
                if (lo == ']' && !first_member) {
                    ++j;
                    break;
                }
                first_member = false;
                if (lo == '\\') {
                    if (++j >= n) return false;
                    lo = static_cast<unsigned char>(s[j++]);
                } else if (lo == '[' && j + 1 < n && s[j + 1] == ':') {
                    std::size_t k = j + 2;
                    while (k < n && s[k] != ']') ++k;
                    if (k >= n) return false;
                    // Class syntax needs a non-empty name between "[:" and ":]", as in
                    // "[[:alpha:]]"; otherwise the "[" is an ordinary member.
                    if (k >= j + 3 && s[k - 1] == ':') {
                        const auto name = s.substr(j + 2, k - 1 - (j + 2));
                        if (!known_class(name)) return false;
                        for (unsigned b = 0; b < 256; ++b)
                            if (in_class(name, static_cast<unsigned char>(b))) set.set(b);
                        j = k + 1;
                        continue;
                    }
                    ++j;  // no ":]": the "[" is an ordinary member
                } else {
                    ++j;
                }
                // "-" forms a range unless it comes before "]", and the upper end may be escaped.
                // If hi is below lo, nothing is set, so "[z-a]" matches no byte.
                if (j + 1 < n && s[j] == '-' && s[j + 1] != ']') {
                    j += 1;
                    unsigned char hi = static_cast<unsigned char>(s[j]);
                    if (hi == '\\') {
                        if (++j >= n) return false;
                        hi = static_cast<unsigned char>(s[j]);
                    }
                    ++j;
                    for (unsigned b = lo; b <= hi; ++b) set.set(b);
                } else {
                    set.set(lo);
                }
            }
            // Negation is applied before "/" is cleared, so even "[!a]" never matches "/".
            if (negate) set.flip();
            set.reset('/');
            // A set's index must fit the 16-bit token field; past that limit the pattern is
            // treated as malformed.
            if (sets_.size() >= std::numeric_limits<std::uint16_t>::max()) return false;
            sets_.push_back(set);
            push(Op::set, 0, static_cast<std::uint16_t>(sets_.size() - 1));
            i = j;
        } else {
            push(Op::byte, static_cast<std::uint8_t>(c));
            ++i;
        }
    }
    const auto end = static_cast<std::uint32_t>(tokens_.size());

    // A pattern of literal bytes, possibly after one leading "*", needs no token matcher.
    std::uint32_t lit = first;
    const bool leading_star = end > first && tokens_[first].op == Op::star;
    if (leading_star) ++lit;
    bool all_bytes = true;
    for (auto t = lit; t < end; ++t)
        if (tokens_[t].op != Op::byte) all_bytes = false;
    if (all_bytes && (!leading_star || out.basename_only)) {
        out.shape = leading_star ? Shape::suffix : Shape::literal;
        out.first = static_cast<std::uint32_t>(text_.size());
        out.count = end - lit;
        for (auto t = lit; t < end; ++t) text_.push_back(static_cast<char>(tokens_[t].byte));
        // The literal bytes now live in `text_`, so the tokens are discarded; only glob patterns
        // keep tokens.
        tokens_.resize(first);
        return true;
    }
    out.shape = Shape::glob;
    out.first = first;
    out.count = end - first;
    return true;
}

// Tests one byte against a single-byte token; star and globstar tokens are handled by
// `match_tokens` and give false here.
bool IgnoreRules::single(const Token& t, unsigned char c) const {
    switch (t.op) {
        case Op::byte:
            return c == t.byte;
        case Op::any:
            return c != '/';
        case Op::set:
            return sets_[t.set].test(c);
        default:
            return false;
    }
}

// Matches tokens [first, end) against text from pos. A "*" never crosses "/", so the classic
// single backtrack point suffices inside a run of "*"s. "**/" tries each folder boundary in
// turn. Once a "**/" has tried them all, no other choice before it can help: whatever came
// before matches whole folders, so a later start only leaves the "**/" fewer boundaries to try.
// `abort` carries that knowledge up, which keeps patterns with many "**" polynomial.
IgnoreRules::Match IgnoreRules::match_tokens(std::uint32_t first, std::uint32_t end,
                                             std::string_view text, std::size_t pos) const {
    std::uint32_t t = first;
    bool have_star = false;
    std::uint32_t star_tok = 0;  // token after the last "*" seen
    std::size_t star_pos = 0;    // where the bytes after that "*" start
    for (;;) {
        // Running out of tokens is a match only when the text is used up too; otherwise control
        // falls through to backtracking.
        if (t == end) {
            if (pos == text.size()) return Match::yes;
        } else {
            const Token& tok = tokens_[t];
            if (tok.op == Op::globstar_rest) return Match::yes;
            if (tok.op == Op::globstar_dirs) {
                for (std::size_t r = pos;;) {
                    const Match m = match_tokens(t + 1, end, text, r);
                    if (m != Match::no) return m;
                    const auto slash = text.find('/', r);
                    if (slash == std::string_view::npos) return Match::abort;
                    r = slash + 1;
                }
            }
            if (tok.op == Op::star) {
                have_star = true;
                star_tok = ++t;
                star_pos = pos;
                continue;
            }
            if (pos < text.size() && single(tok, static_cast<unsigned char>(text[pos]))) {
                ++t;
                ++pos;
                continue;
            }
        }
        // Mismatch: let the last "*" take one more byte, unless that byte is "/".
        if (!have_star) return Match::no;
        // The star grows one byte at a time and never takes "/": "*.c" against "a/b.c" fails.
        if (star_pos >= text.size() || text[star_pos] == '/') return Match::no;
        ++star_pos;
        pos = star_pos;
        t = star_tok;
    }
}

// Literal means exact equality; suffix means ends_with, so "*.log" also matches ".log" itself;
// glob must consume the whole text from position 0.
bool IgnoreRules::matches(const Pattern& p, std::string_view text) const {
    switch (p.shape) {
        case Shape::literal:
            return text == std::string_view(text_).substr(p.first, p.count);
        case Shape::suffix:
            return text.ends_with(std::string_view(text_).substr(p.first, p.count));
        case Shape::glob:
            return match_tokens(p.first, p.first + p.count, text, 0) == Match::yes;
        case Shape::never:
            return false;
    }
    return false;
}

// Scans from the last pattern back, so the last match wins. The result is true for ignored, false
// for re-included by "!", and nullopt when no pattern applies. Anchored patterns are tested
// against `from_base` and base-name patterns against `name`, and dir_only patterns never apply to
// non-folders.
std::optional<bool> IgnoreRules::decide(std::string_view from_base, std::string_view name,
                                        bool is_dir) const {
    for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (matches(*it, it->basename_only ? name : from_base)) return !it->negated;
    }
    return std::nullopt;
}

}  // namespace tolvane::walk::detail
