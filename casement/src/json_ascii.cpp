#include "json_ascii.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace casement::detail {
namespace {

// The bytes of a text beyond ASCII (0x80 and more), the leading bytes among them (0xC0 and more:
// one per character beyond ASCII) and the leading bytes of four-byte sequences (0xF0 and more:
// one per character beyond U+FFFF).
struct Census {
    std::size_t high = 0;
    std::size_t leads = 0;
    std::size_t astral = 0;
};

Census census(const unsigned char* p, const unsigned char* end) {
    Census c;
#if defined(__SSE2__)
    constexpr std::ptrdiff_t kBlock = 16;
    // Each byte lane counts at most 255 blocks before the lanes are summed.
    constexpr int kBlocksPerSum = 255;
    const __m128i zero = _mm_setzero_si128();
    const auto sum = [&](__m128i lanes) {
        std::uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), _mm_sad_epu8(lanes, zero));
        return static_cast<std::size_t>(halves[0] + halves[1]);
    };
    // As signed bytes, 0x80 and more are below zero, 0xC0 and more above -65, 0xF0 and more
    // above -17; a comparison that holds gives -1, so subtracting it counts.
    const __m128i below_lead = _mm_set1_epi8(-65);
    const __m128i below_astral = _mm_set1_epi8(-17);
    while (end - p >= kBlock) {
        __m128i high = zero;
        __m128i leads = zero;
        __m128i astral = zero;
        for (int n = 0; n < kBlocksPerSum && end - p >= kBlock; ++n, p += kBlock) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i is_high = _mm_cmplt_epi8(bytes, zero);
            high = _mm_sub_epi8(high, is_high);
            leads = _mm_sub_epi8(leads, _mm_and_si128(is_high, _mm_cmpgt_epi8(bytes, below_lead)));
            astral =
                _mm_sub_epi8(astral, _mm_and_si128(is_high, _mm_cmpgt_epi8(bytes, below_astral)));
        }
        c.high += sum(high);
        c.leads += sum(leads);
        c.astral += sum(astral);
    }
#endif
    for (; p != end; ++p) {
        c.high += *p >= 0x80 ? 1 : 0;
        c.leads += *p >= 0xC0 ? 1 : 0;
        c.astral += *p >= 0xF0 ? 1 : 0;
    }
    return c;
}

constexpr char kHex[] = "0123456789abcdef";

char* write_unit(char* out, std::uint32_t unit) {
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(unit >> 12) & 0xF];
    out[3] = kHex[(unit >> 8) & 0xF];
    out[4] = kHex[(unit >> 4) & 0xF];
    out[5] = kHex[unit & 0xF];
    return out + 6;
}

// Writes the character whose sequence starts with the byte at `p` (0x80 or more) as escapes and
// returns the byte after the sequence. Six bytes for a leading byte below 0xF0, twelve from
// 0xF0 on, none for a byte that leads nothing, so never more than the census counted.
const unsigned char* write_character(char*& out, const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = *p++;
    if (lead < 0xC0) return p;
    const int length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
    std::uint32_t code = lead & (0x7Fu >> length);
    for (int k = 1; k < length && p != end; ++k, ++p) code = (code << 6) | (*p & 0x3Fu);
    if (length == 4) {
        code -= 0x10000;
        out = write_unit(out, 0xD800 + (code >> 10));
        out = write_unit(out, 0xDC00 + (code & 0x3FF));
    } else {
        out = write_unit(out, code);
    }
    return p;
}

}  // namespace

std::optional<std::string> ascii_form_if_smaller(std::string_view json) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(json.data());
    const auto* const end = begin + json.size();
    const Census c = census(begin, end);
    const std::size_t ascii = json.size() - c.high;
    // The 16-bit copy takes two bytes a unit: a character beyond ASCII takes one unit (two beyond
    // U+FFFF) and six bytes as escapes (twelve). The ASCII form is no larger when
    // ascii + 6 (leads + astral) <= 2 (ascii + leads + astral).
    if (c.leads == 0 || 4 * (c.leads + c.astral) > ascii) return std::nullopt;
    const std::size_t size = ascii + 6 * (c.leads + c.astral);
    // Room for a block written whole from the last place a character can start.
    constexpr std::size_t kSlack = 16;
    std::string out;
    out.resize_and_overwrite(size + kSlack, [&](char* buffer, std::size_t) {
        char* o = buffer;
        const unsigned char* p = begin;
        while (p != end) {
#if defined(__SSE2__)
            if (end - p >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const int high = _mm_movemask_epi8(bytes);
                std::memcpy(o, p, 16);
                if (high == 0) {
                    o += 16;
                    p += 16;
                    continue;
                }
                const int plain = std::countr_zero(static_cast<unsigned>(high));
                o += plain;
                p += plain;
            }
#endif
            if (*p < 0x80) {
                *o++ = static_cast<char>(*p++);
            } else {
                p = write_character(o, p, end);
            }
        }
        return static_cast<std::size_t>(o - buffer);
    });
    return out;
}

}  // namespace casement::detail
