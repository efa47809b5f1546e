#include "casement/json_number.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace casement {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Index just past the digits that start at `at`.
std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// For a non-zero number the converter found out of range: whether it lies below one (so it
// underflows to zero) rather than beyond the largest double. `integer` and `fraction` are the
// digits around the point, `exponent` the exponent's text (sign and digits), maybe empty.
bool below_one(std::string_view integer, std::string_view fraction, std::string_view exponent) {
    // The power of ten of the first non-zero digit, before the exponent. JSON forbids leading
    // zeros, so an integer part other than "0" starts with a non-zero digit.
    std::int64_t lead = 0;
    if (integer != "0") {
        lead = static_cast<std::int64_t>(integer.size()) - 1;
    } else {
        const std::size_t zeros = std::min(fraction.find_first_not_of('0'), fraction.size());
        lead = -static_cast<std::int64_t>(zeros) - 1;
    }
    if (exponent.empty()) return lead < 0;
    const bool negative = exponent.front() == '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    std::int64_t magnitude = 0;
    const auto [end, ec] =
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), magnitude);
    // An exponent beyond 64 bits decides alone: no run of digits can outweigh it.
    if (ec != std::errc()) return negative;
    return negative ? magnitude > lead : -magnitude > lead;
}

}  // namespace

std::optional<JsonNumber> read_json_number(std::string_view token) {
    // -? (0 | [1-9][0-9]*) (\.[0-9]+)? ([eE][+-]?[0-9]+)?
    std::size_t at = 0;
    const bool negative = at < token.size() && token[at] == '-';
    if (negative) ++at;
    const std::size_t integer_begin = at;
    if (at == token.size() || !is_digit(token[at])) return std::nullopt;
    // The integer part's value, while it fits 64 bits.
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (token[at] == '0') {
        ++at;
    } else {
        for (; at < token.size() && is_digit(token[at]); ++at) {
            const auto digit = static_cast<unsigned>(token[at] - '0');
            fits = fits && !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
                   !__builtin_add_overflow(magnitude, digit, &magnitude);
        }
    }
    const std::string_view integer = token.substr(integer_begin, at - integer_begin);
    std::string_view fraction;
    if (at < token.size() && token[at] == '.') {
        const std::size_t begin = at + 1;
        at = skip_digits(token, begin);
        if (at == begin) return std::nullopt;
        fraction = token.substr(begin, at - begin);
    }
    std::string_view exponent;
    const bool has_exponent = at < token.size() && (token[at] == 'e' || token[at] == 'E');
    if (has_exponent) {
        const std::size_t begin = ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
        const std::size_t digits = at;
        at = skip_digits(token, digits);
        if (at == digits) return std::nullopt;
        exponent = token.substr(begin, at - begin);
    }
    if (at != token.size()) return std::nullopt;

    if (fraction.empty() && !has_exponent && fits) {
        if (!negative) return JsonNumber(magnitude);
        // Minus zero, and magnitudes beyond -2^63, are floating point.
        if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63)
            return JsonNumber(static_cast<std::int64_t>(0 - magnitude));
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // The grammar above is a subset of what the converter takes, and the converter rounds
    // correctly however many digits there are.
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return JsonNumber(value);
    if (ec != std::errc::result_out_of_range || !below_one(integer, fraction, exponent))
        return std::nullopt;
    return JsonNumber(negative ? -0.0 : 0.0);
}

}  // namespace casement
