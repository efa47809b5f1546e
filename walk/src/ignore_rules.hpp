// Compiled ignore rules: the lines of one ignore file in gitignore format.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::walk::detail {

// The patterns of one ignore file, compiled once and matched against many paths.
// Patterns are case-sensitive; the last pattern of the file that matches decides.
class IgnoreRules {
  public:
    // Compiles the content of an ignore file (a UTF-8 byte order mark is skipped, lines end in
    // "\n" or "\r\n"). Lines that are malformed patterns are kept but never match.
    static IgnoreRules parse(std::string_view content);

    // Decides for one entry. `from_base` is the entry's path relative to the folder the rules
    // belong to ("/"-separated), `name` its last component. nullopt when no pattern matches;
    // otherwise true for "ignored" and false for "explicitly not ignored" (a negated pattern).
    std::optional<bool> decide(std::string_view from_base, std::string_view name,
                               bool is_dir) const;

    bool empty() const { return patterns_.empty(); }

  private:
    enum class Shape : std::uint8_t { literal, suffix, glob, never };

    struct Pattern {
        Shape shape = Shape::never;
        bool negated = false;
        bool dir_only = false;
        bool basename_only = false;  // no "/" in the pattern: matched against the name alone
        std::uint32_t first = 0;     // literal bytes in text_, or first token in tokens_
        std::uint32_t count = 0;
    };

    enum class Op : std::uint8_t {
        byte,           // one literal byte
        any,            // "?": one byte other than "/"
        set,            // "[...]": one byte of the set, never "/"
        star,           // "*": any run of bytes without "/"
        globstar_dirs,  // "**/" at the start or after "/": zero or more whole folders
        globstar_rest,  // "**" at the end, at the start or after "/": everything
    };

    struct Token {
        Op op;
        std::uint8_t byte;
        std::uint16_t set;  // index into sets_
    };

    void add_line(std::string_view line);
    bool compile(std::string_view body, Pattern& out);
    bool matches(const Pattern& p, std::string_view text) const;
    enum class Match : std::uint8_t { yes, no, abort };
    Match match_tokens(std::uint32_t first, std::uint32_t end, std::string_view text,
                       std::size_t pos) const;
    bool single(const Token& t, unsigned char c) const;

    std::vector<Pattern> patterns_;
    std::vector<Token> tokens_;
    std::vector<std::bitset<256>> sets_;
    std::string text_;
};

}  // namespace tolvane::walk::detail
