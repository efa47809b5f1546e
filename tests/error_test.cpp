/*
 * Checks how TolvaneError turns OS error numbers and its text-carrying variants into a kind, a
 * message and a one-object JSON form. It also checks how that JSON escapes quotes, backslashes and
 * control bytes, and that two errors compare equal only when both kind and payload match. Every
 * test builds errors through the static constructors and reads them back through kind, kind_name,
 * message and to_json.
 */
#include "error.hpp"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Builds the message expected from an errno-based error: the C library's description, then " (os
// error N)" with the same number, so the test does not depend on the platform's wording.
std::string os_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

TEST(TolvaneErrorTest, OsErrorsMapToKinds) {
    struct Case {
        int code;
        const char* kind;
    };
    // Only ENOENT and the two permission codes get their own kinds; every other listed code falls
    // back to Io. In the JSON, kind comes before message.
    const Case cases[] = {
        {ENOENT, "FileNotFound"},
        {EPERM, "PermissionDenied"},
        {EACCES, "PermissionDenied"},
        {EISDIR, "Io"},
        {ENOSPC, "Io"},
        {ENOTDIR, "Io"},
    };
    for (const auto& c : cases) {
        const auto e = TolvaneError::from_errno(c.code);
        EXPECT_EQ(e.kind_name(), c.kind) << c.code;
        EXPECT_EQ(e.message(), os_text(c.code)) << c.code;
        EXPECT_EQ(e.to_json(), std::string("{\"kind\":\"") + c.kind + "\",\"message\":\"" +
                                   os_text(c.code) + "\"}");
    }
}

TEST(TolvaneErrorTest, IoErrorWithoutNumberKeepsItsMessage) {
    // An I/O error that carries no OS number keeps its own text as the message, with no " (os
    // error N)" suffix.
    const auto e = TolvaneError::from(IoError::custom("failed to write whole buffer"));
    EXPECT_EQ(e.kind(), TolvaneError::Kind::Io);
    EXPECT_EQ(e.to_json(), R"({"kind":"Io","message":"failed to write whole buffer"})");
}

TEST(TolvaneErrorTest, JsonFormOfEveryTextVariant) {
    struct Case {
        TolvaneError error;
        const char* json;
    };
    // Each variant puts its argument verbatim into message; vault_path_missing takes none and
    // still emits the message key, with an empty string.
    const Case cases[] = {
        {TolvaneError::invalid_path("rel_path: empty"),
         R"({"kind":"InvalidPath","message":"rel_path: empty"})"},
        {TolvaneError::vault_path_missing(), R"({"kind":"VaultPathMissing","message":""})"},
        {TolvaneError::watcher("watch start: x"),
         R"({"kind":"Watcher","message":"watch start: x"})"},
        {TolvaneError::invalid_args("utf8: y"), R"({"kind":"InvalidArgs","message":"utf8: y"})"},
        {TolvaneError::hash_mismatch("h"), R"({"kind":"HashMismatch","message":"h"})"},
        {TolvaneError::other("vault ancestor not found"),
         R"({"kind":"Other","message":"vault ancestor not found"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.to_json(), c.json);
}

TEST(TolvaneErrorTest, MessagesAreEscaped) {
    const auto e = TolvaneError::other(std::string("q\" b\\ \b\t\n\f\r \x01\x1f\x7f /é"));
    EXPECT_EQ(
        e.to_json(),
        "{\"kind\":\"Other\",\"message\":\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f /é\"}");
}

TEST(TolvaneErrorTest, ErrorsCompareByKindAndPayload) {
    EXPECT_EQ(TolvaneError::from_errno(EISDIR), TolvaneError::from_errno(EISDIR));
    EXPECT_NE(TolvaneError::from_errno(EISDIR), TolvaneError::from_errno(ENOSPC));
    // The same text under two kinds is unequal, so equality looks at the kind and not only at the
    // message.
    EXPECT_NE(TolvaneError::other("a"), TolvaneError::invalid_args("a"));
}

}  // namespace
}  // namespace tolvane
