// JSON text in ASCII alone, for the road by script: the same value with every character beyond
// ASCII written as a \u escape.
//
// The engine holds a script's source in 8-bit units when it is all ASCII and in 16-bit units as
// soon as one character is not, converted from UTF-8 in this process, copied to the web process
// and parsed there in that width. A large answer of mostly ASCII text (a note with an accent or a
// currency sign in every line) therefore costs it twice the bytes of an ASCII form that spells
// those few characters out; measured with a 5 MiB note, the ASCII form reached the page in about
// half the time. Text of mostly other characters keeps its UTF-8: each would take six bytes (or
// twelve, beyond U+FFFF) instead of two.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace casement::detail {

// The ASCII form of `json`, a valid JSON text (or a script whose characters beyond ASCII all
// stand inside JSON strings), when it has characters beyond ASCII and its ASCII form takes no
// more bytes than the engine's 16-bit copy of it would: each such character as \uXXXX in lower
// case, one beyond U+FFFF as its two surrogates; every other byte as it is. nullopt otherwise.
// `json` must be valid UTF-8; other bytes are never read or written out of bounds, but their
// form is not defined.
std::optional<std::string> ascii_form_if_smaller(std::string_view json);

}  // namespace casement::detail
