// A reader for the one git configuration setting the walker needs: core.excludesFile.
#include "git_config.hpp"

namespace tolvane::walk::detail {
namespace {

// ASCII-only lowering: bytes outside 'A'..'Z', including every byte from 0x80 up, pass through
// unchanged, so comparisons never depend on the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "ExcludesFile" and "excludesfile" compare equal; texts of different lengths never do.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Letters, digits and "-" make up key names; any other byte at the start of an item that `run`
// does not handle ends the parse.
bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// A single forward pass over `s_`: `run` and every helper only advance the cursor `i_`, never move
// it back.
class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // `result` carries the value found in earlier files; each core.excludesFile assignment
    // replaces it, so the last one wins. When parsing stops at malformed input, whatever was found
    // up to that point is still returned.
    std::optional<std::string> run(std::optional<std::string> result) {
        bool in_core = false;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++i_;
            } else if (c == '#' || c == ';') {
                skip_line();
            } else if (c == '[') {
                auto section = parse_section();
                // A malformed header ends the parse but keeps any value already found.
                if (!section) break;
                // The flag holds until the next header: keys after "[core]" count, while keys
                // after "[core "x"]" or "[user]" do not.
                in_core = *section;
            } else if (is_key_char(c)) {
                const std::size_t start = i_;
                while (i_ < s_.size() && is_key_char(s_[i_])) ++i_;
                const auto key = s_.substr(start, i_ - start);
                while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
                if (i_ < s_.size() && s_[i_] == '=') {
                    ++i_;
                    auto value = parse_value();
                    if (!value) break;
                    if (in_core && iequals(key, "excludesfile")) result = std::move(*value);
                } else if (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r' && s_[i_] != '#' &&
                           s_[i_] != ';') {
                    break;
                }
            } else {
                // A line starting with any other byte, such as "{", stops the parse.
                break;
            }
        }
        return result;
    }

  private:
    // Leaves `i_` on the "\n", which `run` then skips as whitespace.
    void skip_line() {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    }

    // "[name]" or "[name "sub"]": true when it is the plain core section.
    std::optional<bool> parse_section() {
        ++i_;
        const std::size_t start = i_;
        // The name ends at "]", a blank or a newline, so "[core]" gives "core".
        while (i_ < s_.size() && s_[i_] != ']' && s_[i_] != ' ' && s_[i_] != '\t' && s_[i_] != '\n')
            ++i_;
        const auto name = s_.substr(start, i_ - start);
        bool subsection = false;
        // Scans the rest of the header up to "]". A quoted part marks a subsection, and a
        // backslash inside quotes skips the next byte so that \" does not close them. A newline
        // before "]" makes the header malformed.
        while (i_ < s_.size() && s_[i_] != ']') {
            if (s_[i_] == '\n') return std::nullopt;
            if (s_[i_] == '"') {
                subsection = true;
                for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
                    if (s_[i_] == '\n') return std::nullopt;
                    if (s_[i_] == '\\') ++i_;
                }
            }
            ++i_;
        }
        if (i_ >= s_.size()) return std::nullopt;
        ++i_;
        // "[Core]" gives true; "[core "x"]" and "[core.x]" give false.
        return !subsection && iequals(name, "core");
    }

    // Leading blanks are dropped. Inner blanks wait in `pending_space` and are kept only when a
    // later byte follows on the line, so trailing blanks vanish: `  a b  # c` gives "a b", while
    // `"a # b"` gives "a # b".
    std::optional<std::string> parse_value() {
        std::string out;
        std::string pending_space;
        bool quoted = false;
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            // A newline ends the value; inside open quotes it is malformed.
            if (c == '\n') {
                if (quoted) return std::nullopt;
                break;
            }
            // "\r" is treated as a blank, so the "\r" of a CRLF line end is dropped along with
            // trailing blanks.
            if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
                pending_space.push_back(c);
                continue;
            }
            if (!quoted && (c == '#' || c == ';')) {
                skip_line();
                break;
            }
            // A quote also flushes pending blanks, so `a "b"` keeps its space.
            out += pending_space;
            pending_space.clear();
            if (c == '"') {
                quoted = !quoted;
            } else if (c == '\\') {
                if (i_ >= s_.size()) return std::nullopt;
                const char e = s_[i_++];
                switch (e) {
                    // Backslash-newline continues the value on the next line, and both bytes are
                    // dropped.
                    case '\n':
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    // Any other escape, or a backslash at the end of the text, yields nullopt, and
                    // that stops the whole parse.
                    default:
                        return std::nullopt;
                }
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

// A fresh parser reads each file's text, and `current` is passed through so that successive files
// chain.
std::optional<std::string> excludes_file_setting(std::string_view config,
                                                 std::optional<std::string> current) {
    return Parser(config).run(std::move(current));
}

// Only "~" on its own or a "~/" prefix is expanded: with home "/h", "~/x" becomes "/h/x" and "~"
// becomes "/h". Without a home, such a value gives nullopt. "~user/x" and every other value are
// returned unchanged.
std::optional<std::string> expand_home(std::string value, const std::optional<std::string>& home) {
    if (value == "~" || value.starts_with("~/")) {
        if (!home) return std::nullopt;
        return *home + value.substr(1);
    }
    return value;
}

}  // namespace tolvane::walk::detail
