#include "json_writer.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvane {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte: what its escaped form adds to its size (0 when it stands as it is), and the
// letter after the backslash ('u' for \u00xx).
struct EscapeTable {
    std::array<std::uint8_t, 256> extra{};
    std::array<char, 256> letter{};
};

constexpr EscapeTable make_escape_table() {
    EscapeTable t;
    for (int c = 0; c < 0x20; ++c) {
        t.extra[c] = 5;
        t.letter[c] = 'u';
    }
    const std::pair<char, char> short_forms[] = {
        {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'}};
    for (const auto& [c, letter] : short_forms) {
        t.extra[static_cast<unsigned char>(c)] = 1;
        t.letter[static_cast<unsigned char>(c)] = letter;
    }
    return t;
}

constexpr EscapeTable kEscapes = make_escape_table();

#if defined(__SSE2__)

// Sixteen bytes are looked at together.
constexpr std::ptrdiff_t kBlock = 16;

struct Block {
    int escaped;   // bit k: byte k needs escaping (a control, '"' or '\\')
    int controls;  // bit k: byte k is a control below U+0020
};

Block classify(const char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control =
        _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    return {_mm_movemask_epi8(_mm_or_si128(control, special)), _mm_movemask_epi8(control)};
}

// The number of bits set in a block's mask (std::popcount becomes a library call on processors
// the build does not assume to count bits).
constexpr std::size_t bits_set(int mask) {
    auto v = static_cast<std::uint32_t>(mask);
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return (v * 0x01010101u) >> 24;
}

// The controls among `controls` that have no short form (\b \t \n \f \r) and take six bytes.
int long_controls(const char* p, int controls) {
    int count = 0;
    while (controls != 0) {
        const int k = std::countr_zero(static_cast<unsigned>(controls));
        controls &= controls - 1;
        if (kEscapes.extra[static_cast<unsigned char>(p[k])] == 5) ++count;
    }
    return count;
}

#endif

char* write_escape(char* out, unsigned char c) {
    *out++ = '\\';
    const char letter = kEscapes.letter[c];
    *out++ = letter;
    if (letter == 'u') {
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 0xF];
    }
    return out;
}

// Writes the escaped form of [p, end) at `out`, which has room for exactly that (so, whenever
// sixteen input bytes remain, for at least sixteen bytes): runs that need nothing are copied a
// block at a time.
char* write_escaped(char* out, const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= kBlock) {
        const int escaped = classify(p).escaped;
        std::memcpy(out, p, kBlock);
        if (escaped == 0) {
            out += kBlock;
            p += kBlock;
            continue;
        }
        const int clean = std::countr_zero(static_cast<unsigned>(escaped));
        out += clean;
        p += clean;
        out = write_escape(out, static_cast<unsigned char>(*p++));
    }
#endif
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (kEscapes.extra[c] == 0) {
            *out++ = static_cast<char>(c);
        } else {
            out = write_escape(out, c);
        }
    }
    return out;
}

}  // namespace

std::size_t json_string_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    const char* p = text.data();
    const char* const end = p + text.size();
#if defined(__SSE2__)
    for (; end - p >= kBlock; p += kBlock) {
        const Block block = classify(p);
        if (block.escaped == 0) continue;
        // One more byte for each escape, four more for each in the long form.
        size += bits_set(block.escaped);
        if (block.controls != 0)
            size += 4 * static_cast<std::size_t>(long_controls(p, block.controls));
    }
#endif
    for (; p != end; ++p) size += kEscapes.extra[static_cast<unsigned char>(*p)];
    return size;
}

void append_json_string(std::string& out, std::string_view text) {
    append_json_string(out, text, json_string_size(text));
}

void append_json_string(std::string& out, std::string_view text, std::size_t size) {
    const std::size_t at = out.size();
    // The length is counted from what was written: g++ 12's library may pass the grown capacity
    // as the second argument rather than the size asked for.
    out.resize_and_overwrite(at + size, [&](char* buffer, std::size_t) {
        char* cursor = buffer + at;
        *cursor++ = '"';
        cursor = write_escaped(cursor, text.data(), text.data() + text.size());
        *cursor++ = '"';
        return static_cast<std::size_t>(cursor - buffer);
    });
}

void append_described_string(std::string& out, std::string_view text) {
    std::string escaped;
    append_json_string(escaped, text);
    out.reserve(out.size() + escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        unsigned code = 0;
        if (c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < escaped.size() &&
                   static_cast<unsigned char>(escaped[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(escaped[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(escaped[++i]);  // U+0080..U+009F in UTF-8
        } else {
            out += escaped[i];
            continue;
        }
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0xF];
    }
}

}  // namespace tolvane
