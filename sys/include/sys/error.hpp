// Operating-system errors as values: the errno number of a failed call, its text, and the
// result type of the system layer's functions.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace sys {

// The C library's description of the errno value `code` ("No such file or directory"), for any
// thread: the reentrant strerror_r, whichever of its two forms the C library has. An unknown
// number gives "Unknown error N". errno is left as it was.
std::string errno_text(int code);

// errno_text(code) followed by " (os error N)": how logs and error messages show the number.
std::string os_error_text(int code);

// The failure of one system call: its errno value.
struct Error {
    int code = 0;

    // The error that the last failed call left in errno.
    static Error last() noexcept;

    // errno_text(code).
    std::string description() const { return errno_text(code); }
    // os_error_text(code).
    std::string text() const { return os_error_text(code); }

    bool operator==(const Error&) const = default;
};

// A std::expected that must not be ignored: a function returning one is [[nodiscard]] without
// saying so. Converts to and from the std::expected it extends.
template <class T, class E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
  public:
    using std::expected<T, E>::expected;
    using std::expected<T, E>::operator=;
    Result() = default;
    // Implicit: a plain std::expected of the same types is one of these.
    Result(std::expected<T, E> plain) : std::expected<T, E>(std::move(plain)) {}
};

// Shorthand for the error side of a Result.
inline std::unexpected<Error> fail(Error error) noexcept {
    return std::unexpected(error);
}
// The failure that errno holds now.
std::unexpected<Error> fail_errno() noexcept;

}  // namespace sys
