#include "sys/error.hpp"

#include <cerrno>
#include <cstring>

namespace sys {
namespace {

// strerror_r comes in two forms: the GNU one returns the text (which may be a static string
// rather than `buffer`), the XSI one fills `buffer` and returns 0 or an error number. The
// overload taken follows the form the C library declares.
[[maybe_unused]] const char* text_of(const char* gnu_result, const char*) {
    return gnu_result;
}
[[maybe_unused]] const char* text_of(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : nullptr;
}

}  // namespace

std::string errno_text(int code) {
    const int saved = errno;
    char buffer[256];
    buffer[0] = '\0';
    const char* text = text_of(::strerror_r(code, buffer, sizeof buffer), buffer);
    std::string out = text != nullptr && text[0] != '\0' ? std::string(text)
                                                         : "Unknown error " + std::to_string(code);
    errno = saved;
    return out;
}

std::string os_error_text(int code) {
    return errno_text(code) + " (os error " + std::to_string(code) + ")";
}

Error Error::last() noexcept {
    return Error{errno};
}

std::unexpected<Error> fail_errno() noexcept {
    return std::unexpected(Error::last());
}

}  // namespace sys
