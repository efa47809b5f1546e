// JSON number tokens read exactly, the same way by the bridge's check of a call's body and by
// the readers that hand numbers on.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace casement {

// A number by the class its text gives it: a non-negative integer that fits 64 bits unsigned,
// a negative integer that fits 64 bits signed, or floating point for everything else (a
// fraction or an exponent, an integer beyond those ranges, minus zero).
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// `token` as one JSON number: exactly the grammar, with nothing before or after it. Floating
// point is the double nearest to the decimal (ties to even), and a magnitude below half the
// smallest subnormal is a zero with the number's sign. nullopt when `token` is no JSON number
// or its magnitude lies beyond the largest double. Thread-safe.
std::optional<JsonNumber> read_json_number(std::string_view token);

}  // namespace casement
