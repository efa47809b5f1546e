#include "casement/json_escapes.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace casement {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the four hex digits at `p`, or -1.
long hex_unit(const char* p) {
    long unit = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_digit(p[k]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

char* put_utf8(char* out, unsigned long code) {
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

// Passes the bytes of [p, end) up to the next backslash, copying them to `cursor` when `Write`;
// gives the backslash's place, or nullptr when the run reached `end`. The output is never ahead
// of the input, so whenever sixteen input bytes remain it has room for sixteen: a block of them
// is stored whole, and a text with an escape every few dozen bytes costs no call per run.
template <bool Write>
const char* pass_run(char*& cursor, const char* p, const char* const end, std::size_t& length) {
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto found =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, backslash)));
        if constexpr (Write) _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), block);
        const std::size_t clean =
            found == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(found));
        if constexpr (Write) cursor += clean;
        length += clean;
        p += clean;
        if (found != 0) return p;
    }
#endif
    const auto* slash = static_cast<const char*>(std::memchr(p, '\\', end - p));
    const char* const run_end = slash ? slash : end;
    if constexpr (Write) {
        std::memcpy(cursor, p, run_end - p);
        cursor += run_end - p;
    }
    length += run_end - p;
    return slash;
}

// Reads the escapes of `body`, writing the text to `out` unless `Write` is false (a check).
template <bool Write>
std::size_t read_escapes(char* out, std::string_view body) {
    char* cursor = out;
    std::size_t length = 0;
    const char* p = body.data();
    const char* const end = p + body.size();
    const auto put = [&](char c) {
        if constexpr (Write) *cursor++ = c;
        ++length;
    };
    while (p != end) {
        const char* const slash = pass_run<Write>(cursor, p, end, length);
        if (!slash) break;
        p = slash + 1;
        if (p == end) return kMalformedEscape;
        const char letter = *p++;
        switch (letter) {
            case '"':
            case '\\':
            case '/':
                put(letter);
                continue;
            case 'b':
                put('\b');
                continue;
            case 'f':
                put('\f');
                continue;
            case 'n':
                put('\n');
                continue;
            case 'r':
                put('\r');
                continue;
            case 't':
                put('\t');
                continue;
            case 'u':
                break;
            default:
                return kMalformedEscape;
        }
        if (end - p < 4) return kMalformedEscape;
        const long unit = hex_unit(p);
        p += 4;
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return kMalformedEscape;
        auto code = static_cast<unsigned long>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return kMalformedEscape;
            const long low = hex_unit(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) return kMalformedEscape;
            p += 6;
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
        }
        if constexpr (Write) {
            char* const from = cursor;
            cursor = put_utf8(cursor, code);
            length += static_cast<std::size_t>(cursor - from);
        } else {
            length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        }
    }
    return length;
}

}  // namespace

std::size_t unescape_json_string(char* out, std::string_view body) {
    return read_escapes<true>(out, body);
}

bool json_escapes_valid(std::string_view body) {
    return read_escapes<false>(nullptr, body) != kMalformedEscape;
}

}  // namespace casement
