// TolvaneError: the one error type of every vault command and of the functions they call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sys/error.hpp>
#include <sys/try.hpp>  // TRY(...) takes the value of a Result or returns its error

#include "json_writer.hpp"  // append_json_string, which error texts and answers share

namespace tolvane {

// An I/O error kept whole: either an operating-system error number, or a message of its own.
// Its text is produced only when it is shown (see `text`).
struct IoError {
    int os_code = 0;      // errno value; 0 when the error carries no number
    std::string message;  // used when os_code is 0

    static IoError from_errno(int code) { return IoError{code, {}}; }
    static IoError custom(std::string message) { return IoError{0, std::move(message)}; }

    // "<C library description> (os error N)" for a numbered error, else the message.
    std::string text() const;

    bool operator==(const IoError&) const = default;
};

class TolvaneError {
  public:
    // Declared order matters: it is the order of the kinds of the JSON form.
    enum class Kind : std::uint8_t {
        InvalidPath,
        FileNotFound,
        PermissionDenied,
        Io,
        VaultPathMissing,
        Watcher,
        InvalidArgs,
        HashMismatch,
        Other,
    };

    static TolvaneError invalid_path(std::string m) { return {Kind::InvalidPath, std::move(m)}; }
    static TolvaneError permission_denied(std::string m) {
        return {Kind::PermissionDenied, std::move(m)};
    }
    static TolvaneError watcher(std::string m) { return {Kind::Watcher, std::move(m)}; }
    static TolvaneError invalid_args(std::string m) { return {Kind::InvalidArgs, std::move(m)}; }
    static TolvaneError hash_mismatch(std::string m) { return {Kind::HashMismatch, std::move(m)}; }
    static TolvaneError other(std::string m) { return {Kind::Other, std::move(m)}; }
    static TolvaneError vault_path_missing() { return {Kind::VaultPathMissing, {}}; }

    // The conversion of an I/O error: ENOENT gives FileNotFound, EPERM and EACCES give
    // PermissionDenied (each with the error's text), anything else Io holding the error.
    static TolvaneError from(IoError error);
    // Shorthand for from(IoError::from_errno(code)).
    static TolvaneError from_errno(int code) { return from(IoError::from_errno(code)); }
    // The system layer's errors are numbered ones: from_errno(error.code).
    static TolvaneError from(sys::Error error) { return from_errno(error.code); }

    Kind kind() const { return kind_; }
    std::string_view kind_name() const;
    // The "message" of the JSON form.
    std::string message() const;
    // {"kind":...,"message":...}, compact, in that order.
    std::string to_json() const;

    bool operator==(const TolvaneError&) const = default;

  private:
    TolvaneError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    TolvaneError(IoError io) : kind_(Kind::Io), io_(std::move(io)) {}

    Kind kind_;
    std::string text_;
    IoError io_;
};

// A std::expected of TolvaneError that must not be ignored (sys::Result).
template <class T>
using Result = sys::Result<T, TolvaneError>;

// Shorthand for the error side of a Result.
inline std::unexpected<TolvaneError> fail(TolvaneError e) {
    return std::unexpected(std::move(e));
}
inline std::unexpected<TolvaneError> fail_errno(int code) {
    return std::unexpected(TolvaneError::from_errno(code));
}

}  // namespace tolvane
