// Reply handles: one answer per call from any thread, rejection of a dropped handle; and the
// JSON checks that guard text handed to pages as script.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "../casement/src/json_ascii.hpp"
#include "../casement/src/json_text.hpp"
#include "../casement/src/reply_slot.hpp"
#include "casement/invoke.hpp"

namespace casement {
namespace {

struct Answers {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> got;

    Reply reply(std::string command = "cmd") {
        return Reply(std::make_shared<detail::ReplySlot>(
            std::move(command), [this](bool ok, std::string text, detail::AnswerText) {
                std::lock_guard lock(mutex);
                got.emplace_back(ok, std::move(text));
            }));
    }
};

TEST(CasementReplyTest, AnsweredOnceFromAnotherThread) {
    Answers answers;
    Reply reply = answers.reply();
    std::thread worker([r = std::move(reply)]() mutable {
        r.resolve(R"({"a":1})");
        r.resolve("2");         // ignored
        r.reject_message("x");  // ignored
        EXPECT_TRUE(r.answered());
    });
    worker.join();
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(answers.got[0].first);
    EXPECT_EQ(answers.got[0].second, R"({"a":1})");
}

TEST(CasementReplyTest, DroppedOrReplacedHandlesReject) {
    Answers answers;
    { Reply dropped = answers.reply("first"); }
    {
        Reply a = answers.reply("second");
        a = answers.reply("third");  // the unanswered "second" is rejected here
        a.reject(R"({"kind":"Io","message":"m"})");
    }
    Reply moved_from = answers.reply("fourth");
    Reply target = std::move(moved_from);
    target.resolve("null");
    // A moved-from handle answers nothing and counts as answered.
    moved_from.resolve("1");
    EXPECT_TRUE(moved_from.answered());

    ASSERT_EQ(answers.got.size(), 4u);
    EXPECT_EQ(answers.got[0],
              std::make_pair(false, std::string(R"("call first dropped without an answer")")));
    EXPECT_EQ(answers.got[1],
              std::make_pair(false, std::string(R"("call second dropped without an answer")")));
    EXPECT_EQ(answers.got[2], std::make_pair(false, std::string(R"({"kind":"Io","message":"m"})")));
    EXPECT_EQ(answers.got[3], std::make_pair(true, std::string("null")));
}

TEST(CasementReplyTest, RaceOfAnswersTakesExactlyOne) {
    for (int round = 0; round < 50; ++round) {
        Answers answers;
        auto slot = std::make_shared<detail::ReplySlot>(
            "c", [&](bool ok, std::string text, detail::AnswerText) {
                std::lock_guard lock(answers.mutex);
                answers.got.emplace_back(ok, std::move(text));
            });
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([slot, i] { slot->answer(true, std::to_string(i)); });
        for (auto& t : threads) t.join();
        slot.reset();
        EXPECT_EQ(answers.got.size(), 1u);
    }
}

TEST(CasementReplyTest, RejectMessageIsAJsonString) {
    Answers answers;
    Reply reply = answers.reply();
    reply.reject_message("Command a\"b\n not found \xff");
    ASSERT_EQ(answers.got.size(), 1u);
    EXPECT_TRUE(detail::valid_json(answers.got[0].second));
    EXPECT_EQ(answers.got[0].second.substr(0, 13), R"("Command a\"b)");
}

TEST(CasementReplyTest, ValidJsonAcceptsOneValueOnly) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"{}", true},          {"null", true},
        {R"("x")", true},      {"[1,2,{\"a\":[]}]", true},
        {" 1 ", true},         {"", false},
        {"1,alert(1)", false}, {"{} {}", false},
        {"{\"a\":", false},    {"undefined", false},
        {"'x'", false},        {"NaN", false},
        {"[1,]", false},       {"(function(){})()", false},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::valid_json(c.text), c.valid) << c.text;
    EXPECT_FALSE(detail::valid_json(std::string(5000, '[') + std::string(5000, ']')));
}

// Nesting is bounded at 1024 levels of arrays and objects alike, the root being level 1.
TEST(CasementReplyTest, ValidJsonBoundsNesting) {
    const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += "0";
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(detail::valid_json(nested(1024, "[", "]")));
    EXPECT_TRUE(detail::valid_json(nested(1024, "{\"a\":", "}")));
    EXPECT_TRUE(detail::valid_json(nested(512, "[{\"a\":", "}]")));
    EXPECT_FALSE(detail::valid_json(nested(1025, "[", "]")));
    EXPECT_FALSE(detail::valid_json(nested(1025, "{\"a\":", "}")));
    EXPECT_FALSE(detail::valid_json(std::string(100'000, '[')));
    EXPECT_FALSE(detail::valid_json(nested(100'000, "{\"a\":", "}")));
}

bool all_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Characters of every UTF-8 length, at every place in and across the blocks the conversion reads
// together, become \u escapes of the same value; everything else stays as it is.
TEST(CasementReplyTest, AsciiFormSpellsOutEachCharacterBeyondAscii) {
    // Padded with ASCII after the value, so that the form is worth making.
    const auto ascii_form = [](std::string text) {
        return detail::ascii_form_if_smaller(text + std::string(40, ' '));
    };
    const auto padded = [](std::string text) { return text + std::string(40, ' '); };
    EXPECT_EQ(ascii_form("[\"h\xC3\xA9\"]"), padded("[\"h\\u00e9\"]"));
    EXPECT_EQ(ascii_form("\"\xE2\x82\xAC and \xF0\x9F\x98\x80\""),
              padded("\"\\u20ac and \\ud83d\\ude00\""));
    EXPECT_EQ(ascii_form("{\"k\":\"\\\"\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF\\n\"}"),
              padded("{\"k\":\"\\\"\\u0080\\uffff\\udbff\\udfff\\n\"}"));
    const char* const characters[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xE2\x80\xA8",
                                      "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    for (const char* character : characters) {
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string text = "{\"a\":\"" + std::string(at, 'x') + character +
                                     std::string(40 - at, 'y') + "\",\"b\":[1,\"\\u00e9\"]}";
            const auto ascii = detail::ascii_form_if_smaller(text);
            ASSERT_TRUE(ascii) << at;
            EXPECT_TRUE(all_ascii(*ascii)) << *ascii;
            EXPECT_EQ(nlohmann::json::parse(*ascii), nlohmann::json::parse(text)) << *ascii;
        }
    }
}

// The ASCII form is made only when the text has characters beyond ASCII and the form takes no
// more bytes than two for each of the text's 16-bit units: four ASCII bytes for each such
// character (eight for one beyond U+FFFF).
TEST(CasementReplyTest, AsciiFormOnlyWhenItIsNoLarger) {
    const auto quoted = [](std::size_t ascii, std::string_view character, std::size_t count) {
        std::string text(ascii - 2, 'a');
        for (std::size_t i = 0; i < count; ++i) text += character;
        return '"' + text + '"';
    };
    EXPECT_FALSE(detail::ascii_form_if_smaller("{\"a\":[1,2,\"plain\"]}"));
    EXPECT_FALSE(detail::ascii_form_if_smaller(""));
    EXPECT_TRUE(detail::ascii_form_if_smaller(quoted(40, "\xE2\x82\xAC", 10)));
    EXPECT_FALSE(detail::ascii_form_if_smaller(quoted(40, "\xE2\x82\xAC", 11)));
    EXPECT_TRUE(detail::ascii_form_if_smaller(quoted(40, "\xF0\x9F\x98\x80", 5)));
    EXPECT_FALSE(detail::ascii_form_if_smaller(quoted(40, "\xF0\x9F\x98\x80", 6)));
    EXPECT_FALSE(detail::ascii_form_if_smaller(quoted(2, "\xE7\xAC\x94", 1000)));
}

// Bytes that are not UTF-8 give some text and are never read or written beyond their bounds.
TEST(CasementReplyTest, AsciiFormOfBytesThatAreNotUtf8StaysInBounds) {
    const std::string tails[] = {"\x80",
                                 "\xBF\xBF",
                                 "\xC3",
                                 "\xE2\x82",
                                 "\xF0\x9F\x98",
                                 "\xFF",
                                 "\xF8\x88\x80\x80\x80",
                                 "\xC3\xA9\xA9",
                                 "\xF0\x41\x41\x41"};
    for (const auto& tail : tails) {
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string text = std::string(at + 40, 'x') + tail;
            if (const auto ascii = detail::ascii_form_if_smaller(text)) {
                EXPECT_LE(ascii->size(), text.size() + 12);
            }
            (void)detail::ascii_form_if_smaller(std::string(at + 40, 'x') + tail + "\"tail\"");
        }
    }
}

}  // namespace
}  // namespace casement
