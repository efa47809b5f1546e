// Strict UTF-8 validation with the position and length of the first bad sequence, and the lossy
// conversion that replaces each bad sequence with U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct Utf8Error {
    std::size_t valid_up_to = 0;           // bytes before the bad sequence
    std::optional<std::size_t> error_len;  // its length; nothing when the input ends inside it
};

// Nothing when `bytes` is valid UTF-8, else where and how it first fails. A bad sequence is the
// longest prefix of a well-formed sequence that the input has (at least one byte).
std::optional<Utf8Error> check_utf8(std::string_view bytes);

// `bytes` with every bad sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// The decoder's description of an error: "invalid utf-8 sequence of N bytes from index I" or
// "incomplete utf-8 byte sequence from index I".
std::string describe(const Utf8Error& error);

}  // namespace tolvane
