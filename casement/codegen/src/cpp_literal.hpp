// C++ source text for constant values in the generated code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace codegen {

// A string literal: printable ASCII as is, everything else as three-digit octal escapes (so
// a following digit can never extend an escape).
std::string cpp_string(std::string_view text);

// A double literal that reads back to the same value ("1280.0", "0.5", "1e+300").
std::string cpp_double(double value);

// A braced list of string literals: {"a", "b"}.
std::string cpp_string_list(const std::vector<std::string>& items);

// An expression that constructs `value` directly (no JSON text parsed when it runs), with the
// same types as parsing its text gives: unsigned for non-negative integers, signed for negative
// ones, double for the rest.
std::string cpp_json(const nlohmann::json& value);

}  // namespace codegen
