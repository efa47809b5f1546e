/*
 * Checks two UTF-8 functions on tables of byte strings. check_utf8 returns no error for valid
 * input; otherwise describe() of its error names either the first bad sequence, with its byte
 * count and start index, or a sequence cut off by the end of the input. to_utf8_lossy puts one
 * replacement mark where each bad sequence stood. Each case is one row, so adding a case needs no
 * new code.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(Utf8Test, FirstBadSequenceIsFoundWithItsLength) {
    struct Case {
        std::string bytes;
        const char* description;  // nullptr: valid
    };
    const Case cases[] = {
        {"", nullptr},
        {"plain ascii", nullptr},
        {"\xEF\xBB\xBFwith BOM \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", nullptr},
        {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
        {"x\xE2\x82(", "invalid utf-8 sequence of 2 bytes from index 1"},
        {"\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
        {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
        {"\xC3\xA9\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
        {"\xF0", "incomplete utf-8 byte sequence from index 0"},
    };
    for (const auto& c : cases) {
        const auto error = check_utf8(c.bytes);
        if (!c.description) {
            EXPECT_FALSE(error) << c.bytes;
        } else {
            // ASSERT_TRUE ends the whole test when no error comes back, so *error below is only
            // read from a result that holds one.
            ASSERT_TRUE(error) << c.description;
            EXPECT_EQ(describe(*error), c.description);
        }
    }
}

TEST(Utf8Test, LossyConversionReplacesEachBadSequenceOnce) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Expected texts count marks by sequence: a begun but broken sequence gives one mark however
    // many bytes it had, while two separate bad bytes give two.
    const Case cases[] = {
        {"/home/v\xC3\xA9", "/home/v\xC3\xA9"},
        {"/v\xFF"
         "a",
         "/v\xEF\xBF\xBD"
         "a"},
        {"/v\xE2\x82"
         "a",
         "/v\xEF\xBF\xBD"
         "a"},                                         // one truncated sequence, one mark
        {"/v\xFF\xFE", "/v\xEF\xBF\xBD\xEF\xBF\xBD"},  // two bad bytes, two marks
        {"/v\xF0\x9F", "/v\xEF\xBF\xBD"},              // ends inside a sequence
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace tolvane
