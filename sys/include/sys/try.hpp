// TRY: propagating the error of a std::expected in one word.
//
//   auto folder = TRY(open_parent(target, true));  // the value, or return its error
//   TRY(write_all(fd, bytes));                      // expected<void, E>: nothing to keep
//
// TRY(expression) evaluates `expression` once, to a std::expected or a type derived from one.
// When it holds an error, the enclosing function returns that error (moved, as a
// std::unexpected, so the function's own expected must accept it); otherwise the whole TRY is
// the value, moved out (nothing for expected<void, E>). Built on a statement expression, which
// g++ and clang both provide; it can be used wherever a function body can return.
#pragma once

#include <expected>
#include <utility>

#define TRY(...)                                                            \
    ({                                                                      \
        auto&& sys_try_result_ = (__VA_ARGS__);                             \
        if (!sys_try_result_) [[unlikely]]                                  \
            return ::std::unexpected(::std::move(sys_try_result_).error()); \
        *::std::move(sys_try_result_);                                      \
    })
