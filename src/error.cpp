#include "error.hpp"

#include <cerrno>

namespace tolvane {

std::string IoError::text() const {
    if (os_code == 0) return message;
    return sys::os_error_text(os_code);
}

TolvaneError TolvaneError::from(IoError error) {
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
    return "Other";
}

std::string TolvaneError::message() const {
    switch (kind_) {
        case Kind::Io:
            return io_.text();
        case Kind::VaultPathMissing:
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

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out += '"';
}

void append_described_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    append_json_string(escaped, text);
    out.reserve(out.size() + escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        unsigned code = 0;
        if (c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < escaped.size() &&
                   static_cast<unsigned char>(escaped[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(escaped[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(escaped[++i]);  // U+0080..U+009F in UTF-8
        } else {
            out += escaped[i];
            continue;
        }
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0xF];
    }
}

}  // namespace tolvane
