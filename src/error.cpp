/*
 * Builds the text of an I/O error, maps it onto a TolvaneError kind, and renders an error as its
 * JSON form: to_json joins kind_name and message, and message for the Io kind defers to
 * IoError::text.
 */
#include "error.hpp"

#include <cerrno>

namespace tolvane {

std::string IoError::text() const {
    if (os_code == 0) return message;
    return sys::os_error_text(os_code);
}

TolvaneError TolvaneError::from(IoError error) {
    // Only ENOENT, EPERM and EACCES get kinds of their own, with their text fixed now; any other
    // number keeps the whole IoError, so its text is built when shown.
    switch (error.os_code) {
        case ENOENT:
            return TolvaneError(Kind::FileNotFound, error.text());
        case EPERM:
        case EACCES:
            return TolvaneError(Kind::PermissionDenied, error.text());
        default:
            return TolvaneError(std::move(error));
    }
}

std::string_view TolvaneError::kind_name() const {
    switch (kind_) {
        case Kind::InvalidPath:
            return "InvalidPath";
        case Kind::FileNotFound:
            return "FileNotFound";
        case Kind::PermissionDenied:
            return "PermissionDenied";
        case Kind::Io:
            return "Io";
        case Kind::VaultPathMissing:
            return "VaultPathMissing";
        case Kind::Watcher:
            return "Watcher";
        case Kind::InvalidArgs:
            return "InvalidArgs";
        case Kind::HashMismatch:
            return "HashMismatch";
        case Kind::Other:
            return "Other";
    }
    // Reached only by a value outside the declared kinds, such as one cast from a stray integer.
    return "Other";
}

std::string TolvaneError::message() const {
    switch (kind_) {
        case Kind::Io:
            return io_.text();
        case Kind::VaultPathMissing:
            // This kind is made without text, so its message is empty.
            return {};
        default:
            return text_;
    }
}

std::string TolvaneError::to_json() const {
    std::string out;
    out.reserve(128);
    out += "{\"kind\":";
    append_json_string(out, kind_name());
    out += ",\"message\":";
    append_json_string(out, message());
    out += '}';
    return out;
}

}  // namespace tolvane
