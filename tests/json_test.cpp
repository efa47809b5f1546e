#include "json.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <random>

#include "../casement/src/json_text.hpp"
#include "json_writer.hpp"
#include "reference_json_string.hpp"

namespace tolvane::json {

// Failure messages show a value as decoding messages name it.
void PrintTo(const Value& value, std::ostream* out) {
    *out << describe(value);
}

namespace {

Value parse_ok(std::string_view text) {
    auto parsed = parse(text);
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed ? std::move(*parsed) : Value();
}

// The same number must get the same class at the root, as an array element and as a member,
// since the reader takes a different road for each.
TEST(JsonParseTest, NumbersAreClassifiedByTheirWrittenForm) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const Value cases[][2] = {
        {Value::string("0"), Value::unsigned_integer(0)},
        {Value::string("5"), Value::unsigned_integer(5)},
        {Value::string("-5"), Value::signed_integer(-5)},
        {Value::string("18446744073709551615"), Value::unsigned_integer(kMax)},
        {Value::string("18446744073709551616"), Value::floating(18446744073709551616.0)},
        {Value::string("9223372036854775808"), Value::unsigned_integer(9223372036854775808u)},
        {Value::string("-9223372036854775808"), Value::signed_integer(kMin)},
        {Value::string("-9223372036854775809"), Value::floating(-9223372036854775809.0)},
        {Value::string("123456789012345678901234567890"), Value::floating(1.2345678901234568e29)},
        {Value::string("-0"), Value::floating(-0.0)},
        {Value::string("1.0"), Value::floating(1.0)},
        {Value::string("1e3"), Value::floating(1000.0)},
        {Value::string("1E3"), Value::floating(1000.0)},
        {Value::string("0.0"), Value::floating(0.0)},
        {Value::string("-1.5e-3"), Value::floating(-0.0015)},
        {Value::string("1e-400"), Value::floating(0.0)},
    };
    for (const auto& c : cases) {
        const std::string text = *c[0].if_string();
        const Value& want = c[1];
        for (const std::string& wrapped :
             {text, " " + text + " ", "[" + text + " ]", "{\"n\":" + text + "}"}) {
            const Value got = parse_ok(wrapped);
            const Value* n = &got;
            if (got.if_array()) n = &got.if_array()->at(0);
            if (got.if_object()) n = got.find("n");
            ASSERT_NE(n, nullptr) << wrapped;
            EXPECT_EQ(n->type(), want.type()) << wrapped;
            EXPECT_EQ(*n, want) << wrapped;
            if (const auto* d = n->if_float()) {
                EXPECT_EQ(std::signbit(*d), std::signbit(*want.if_float())) << wrapped;
            }
        }
    }
}

TEST(JsonParseTest, ScalarsStringsAndContainers) {
    EXPECT_EQ(parse_ok("null"), Value());
    EXPECT_EQ(parse_ok(" true "), Value::boolean(true));
    EXPECT_EQ(parse_ok("[false,null]"), Value::array({Value::boolean(false), Value()}));
    EXPECT_EQ(parse_ok("\"\""), Value::string(""));
    EXPECT_EQ(parse_ok("[]"), Value::array());
    EXPECT_EQ(parse_ok("{}"), Value::object());
    // Escapes are undone, surrogate pairs joined; raw UTF-8 passes unchanged.
    EXPECT_EQ(parse_ok(R"(["a\"b\\c\/\n\t\u0001\u00e9\ud83d\ude00", "é ✓"])"),
              Value::array({Value::string("a\"b\\c/\n\t\x01\xc3\xa9\xf0\x9f\x98\x80"),
                            Value::string("é ✓")}));
    // A string element followed by whitespace, and keys that carry escapes.
    const Value object = parse_ok("{ \"k\\u0041\" : \"v\"\n , \"x\":[ \"y\" ] }");
    ASSERT_NE(object.find("kA"), nullptr);
    EXPECT_EQ(*object.find("kA"), Value::string("v"));
    EXPECT_EQ(*object.find("x"), Value::array({Value::string("y")}));
}

TEST(JsonParseTest, ObjectKeysInByteOrderAndLastRepeatWins) {
    const Value v = parse_ok(R"({"é":1,"b":2,"a":3,"B":4,"b":5,"":6})");
    const auto* members = v.if_object();
    ASSERT_NE(members, nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *members) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "b", "é"}));
    EXPECT_EQ(*v.find("b"), Value::unsigned_integer(5));
    EXPECT_EQ(v.find("c"), nullptr);
    EXPECT_EQ(parse_ok("[1]").find("a"), nullptr);
    EXPECT_EQ(parse_ok("\"a\"").find("a"), nullptr);
}

TEST(JsonParseTest, RefusesMalformedInput) {
    const char* cases[] = {
        "",
        " ",
        "[",
        "]",
        "[1,]",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{\"a\":1,}",
        "{1:2}",
        "{\"a\"}",
        "[1] x",
        "{} {}",
        "5 6",
        "\"s\" x",
        "true false",
        "nul",
        "tru",
        "[tru]",
        "[nul]",
        // A literal runs on into other characters: refused at the root as inside containers.
        "falsex",
        "false.",
        "false1",
        "false-",
        "truex",
        "true1",
        "nullx",
        "[falsex]",
        "{\"a\":falsex}",
        "[truex]",
        "{\"a\":nullx}",
        "01",
        "[01]",
        "-",
        "[-]",
        "1.",
        "[1.]",
        "[.5]",
        "[1e]",
        "[+1]",
        "1e400",
        "[-1e400]",
        "{\"a\":1e999}",
        "'a'",
        "[NaN]",
        "[Infinity]",
        "\"\\x\"",
        "\"abc",
        "[\"a\\ud800\"]",
        "\"\\udc00\"",
        "[\"\x01\"]",
        "\"\xff\"",
        "[\"\xc3\"]",
        "{\"\xff\":1}",
        "\"\xed\xa0\x80\"",
        "[1]\xff",
        "-01",
        "[-01]",
        "[-00]",
        "[1.5.5]",
        "[1e5e5]",
        "[0x10]",
        "[\"a\" \"b\"]",
        "[\"abc\"x]",
        "{\"a\":\"b\"c}",
        "[\"a\"]]",
    };
    for (const char* text : cases) {
        const auto parsed = parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_TRUE(parsed.error().starts_with("invalid JSON: ")) << text << ": " << parsed.error();
    }
}

// Every JSON text, once through the shell's reader and once through the bridge's check of a
// call's body: both take each text that is JSON (numbers read exactly, a number beyond 64 bits
// as floating point) and refuse everything else, so the bridge never refuses what the reader
// would take. Numbers beyond the double range are the one limit both set.
TEST(JsonParseTest, AnyJsonTextReadsExactlyAndAgreesWithTheBridge) {
    constexpr double kTwo64 = 18446744073709551616.0;
    constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
    const std::optional<Value> refused;
    const std::pair<std::string, std::optional<Value>> cases[] = {
        // Integers beyond 64 bits are floating point, wherever they stand.
        {"18446744073709552000", Value::floating(kTwo64)},
        {"-18446744073709552000", Value::floating(-kTwo64)},
        {"[18446744073709552000,-18446744073709552000]",
         Value::array({Value::floating(kTwo64), Value::floating(-kTwo64)})},
        {R"({"vaultPath":"/v","extra":18446744073709552000})",
         Value::object({{"extra", Value::floating(kTwo64)}, {"vaultPath", Value::string("/v")}})},
        {R"({"skip":{"deep":[-99999999999999999999999]}})",
         Value::object({{"skip", Value::object({{"deep", Value::array({Value::floating(
                                                             -99999999999999999999999.0)})}})}})},
        {"1" + std::string(300, '0'), Value::floating(1e300)},
        // Decimals of more than 19 significant digits, read to the nearest double.
        {"0.100000000000000000001", Value::floating(0.1)},
        {"0.12345678901234567890123", Value::floating(0.12345678901234567890123)},
        {"3.14159265358979323846264338327950288", Value::floating(3.141592653589793)},
        {"123456789012345678901.5e-10", Value::floating(12345678901.23456789015)},
        // 1 + 2^-53 exactly is a tie and rounds to even; one digit more goes up.
        {"1.00000000000000011102230246251565404236316680908203125", Value::floating(1.0)},
        {"1.00000000000000011102230246251565404236316680908203126",
         Value::floating(1.0000000000000002)},
        // Many leading zeros.
        {"0." + std::string(99, '0') + "1", Value::floating(1e-100)},
        {"0.000000000000000000001234567890123456789012",
         Value::floating(1.234567890123456789012e-21)},
        {"-0." + std::string(48, '0') + "1e40", Value::floating(-1e-9)},
        // Exponents at and past the ends of the double range.
        {"1e308", Value::floating(1e308)},
        {"1.7976931348623157e308", Value::floating(std::numeric_limits<double>::max())},
        {"0.00000000001E+319", Value::floating(1e308)},
        {"1e-400", Value::floating(0.0)},
        {"-1e-400", Value::floating(-0.0)},
        {"1e-99999999999999999999", Value::floating(0.0)},
        {"1e+0", Value::floating(1.0)},
        {"1e309", refused},
        {"1.7976931348623159e308", refused},
        {"-1e400", refused},
        {"1e99999999999999999999", refused},
        {"[0.1e310]", refused},
        // Subnormals, and the halfway point below the smallest one.
        {"4.9406564584124654e-324", Value::floating(kMinSubnormal)},
        {"-5e-324", Value::floating(-kMinSubnormal)},
        {"2.4703282292062328e-324", Value::floating(kMinSubnormal)},
        {"2.4703282292062327e-324", Value::floating(0.0)},
        {"2.2250738585072011e-308", Value::floating(2.2250738585072011e-308)},
        // Minus zero is floating point.
        {"-0", Value::floating(-0.0)},
        {"-0.0", Value::floating(-0.0)},
        {"[-0e5]", Value::array({Value::floating(-0.0)})},
        // Root values with blanks around them.
        {"null ", Value()},
        {" null", Value()},
        {"\tnull\r\n", Value()},
        {"true ", Value::boolean(true)},
        {"\nfalse\t", Value::boolean(false)},
        {"\r0\r", Value::unsigned_integer(0)},
        {" -0 ", Value::floating(-0.0)},
        {"18446744073709552000\n", Value::floating(kTwo64)},
        {"\"a\" ", Value::string("a")},
        {" \"a\\n\"\n", Value::string("a\n")},
        {" [] ", Value::array()},
        {"\t{}\r\n", Value::object()},
        // Trailing garbage.
        {"falsea", refused},
        {"nullx", refused},
        {"truex", refused},
        {"[falsea]", refused},
        {"{\"a\":nullx}", refused},
        {"1 2", refused},
        {"0 0", refused},
        {"null null", refused},
        {"{} {}", refused},
        {"[] []", refused},
        {"[]]", refused},
        {"{}}", refused},
        {"1x", refused},
        {"\"a\"b", refused},
        {"1,", refused},
        {"1]", refused},
        {"1],[2", refused},
        {"\"a\",\"b\"", refused},
        // Malformed numbers.
        {"01", refused},
        {"-01", refused},
        {"00", refused},
        {"1.", refused},
        {"-1.", refused},
        {".5", refused},
        {"-.5", refused},
        {"+1", refused},
        {"[+1]", refused},
        {"-", refused},
        {"1e", refused},
        {"1e+", refused},
        {"[1E-]", refused},
        {"1.5e", refused},
        {"0x10", refused},
        {"--1", refused},
        {"1.5.5", refused},
        {"1_000", refused},
        {"NaN", refused},
        {"[-NaN]", refused},
        {"Infinity", refused},
        {"-Infinity", refused},
        {"[-inf]", refused},
        // Strings: escaped surrogates must pair; control characters must be escaped.
        {R"("\ud83d\ude00")", Value::string("\xf0\x9f\x98\x80")},
        {R"("\ud800")", refused},
        {R"("\udbff")", refused},
        {R"("\udc00")", refused},
        {R"("\ud800\u0041")", refused},
        {R"("\ud800x")", refused},
        {R"(["\udc00\ud800"])", refused},
        {"\"\x01\"", refused},
        {"\"a\tb\"", refused},
        {"[\"\n\"]", refused},
        {"{\"\x1f\":1}", refused},
        {"\"\x7f\"", Value::string("\x7f")},
        {R"("\u0000")", Value::string(std::string(1, '\0'))},
        // Only blank, tab, line feed and carriage return are whitespace.
        {"\f1", refused},
        {"1\f", refused},
        {"\v1", refused},
        {std::string("\xc2\xa0") + "1", refused},
        {"", refused},
        {" \n", refused},
    };
    for (const auto& [text, want] : cases) {
        const auto got = parse(text);
        EXPECT_EQ(casement::detail::valid_json(text), want.has_value()) << "bridge: " << text;
        if (!want) {
            EXPECT_FALSE(got.has_value()) << text << " read as " << describe(*got);
            continue;
        }
        if (!got) {
            ADD_FAILURE() << text << ": " << got.error();
            continue;
        }
        EXPECT_EQ(*got, *want) << text << " read as " << describe(*got);
        // Equal doubles may still differ in sign.
        const auto sign_of = [](const Value& v) {
            const Value* n = &v;
            while (n->if_array() && !n->if_array()->empty()) n = &n->if_array()->front();
            return n->if_float() ? std::signbit(*n->if_float()) : false;
        };
        EXPECT_EQ(sign_of(*got), sign_of(*want)) << text;
    }
}

TEST(JsonParseTest, NestingIsBounded) {
    const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += open;
        text += "0";
        for (std::size_t i = 0; i < depth; ++i) text += close;
        return text;
    };
    EXPECT_TRUE(parse(nested(kMaxDepth, "[", "]")).has_value());
    EXPECT_TRUE(parse(nested(kMaxDepth, "{\"a\":", "}")).has_value());
    for (const std::string& deep :
         {nested(kMaxDepth + 1, "[", "]"), nested(kMaxDepth + 1, "{\"a\":", "}"),
          nested(100'000, "[", "]"), nested(100'000, "{\"a\":", "}"),
          nested(50'000, "[{\"a\":", "}]"), std::string(100'000, '[')}) {
        const auto parsed = parse(deep);
        ASSERT_FALSE(parsed.has_value()) << deep.size();
        EXPECT_TRUE(parsed.error().starts_with("invalid JSON: ")) << parsed.error();
    }
    EXPECT_EQ(parse(nested(kMaxDepth + 1, "[", "]")).error(),
              "invalid JSON: nesting deeper than 256 levels");
}

TEST(JsonParseTest, LargeStringsArriveWhole) {
    std::string plain(6 * 1024 * 1024, 'x');
    plain[1000] = '\xc3';  // keep it valid UTF-8: "é"
    plain[1001] = '\xa9';
    const Value v = parse_ok("{\"content\":\"" + plain + "\",\"z\":1}");
    ASSERT_NE(v.find("content"), nullptr);
    EXPECT_EQ(*v.find("content")->if_string(), plain);

    // With escapes the reader's unescaping road is taken.
    std::string escaped = "[\"";
    std::string want;
    for (int i = 0; i < 100'000; ++i) {
        escaped += "ab\\n\\\"";
        want += "ab\n\"";
    }
    escaped += "\"]";
    EXPECT_EQ(parse_ok(escaped), Value::array({Value::string(want)}));
}

// Strings with escapes of every kind, well formed and not, in runs of every length around the
// blocks the readers scan at once: the shell's reader gives exactly what the JSON library's own
// unescaping gives (the same text, or a refusal), and the bridge's check of a text agrees.
TEST(JsonParseTest, EscapesReadAsTheLibraryReadsThem) {
    const std::string pieces[] = {"a",
                                  "\xc3\xa9",
                                  "\xf0\x9f\x98\x80",
                                  "\\n",
                                  "\\\"",
                                  "\\\\",
                                  "\\/",
                                  "\\b",
                                  "\\f",
                                  "\\r",
                                  "\\t",
                                  "\\u0000",
                                  "\\u001f",
                                  "\\u00e9",
                                  "\\u00E9",
                                  "\\u2028",
                                  "\\uFFFF",
                                  "\\ud83d\\ude00",
                                  "\\uD83D\\uDE00",
                                  "\\ud800",
                                  "\\udc00",
                                  "\\ud800\\u0041",
                                  "\\ud800x",
                                  "\\u12",
                                  "\\u12g4",
                                  "\\x",
                                  "\\",
                                  "\\U0041",
                                  "\\ud83d\\",
                                  "\\ud83d\\u",
                                  "0123456789abcdef"};
    std::mt19937 random(15);
    simdjson::dom::parser library;
    for (int round = 0; round < 4000; ++round) {
        std::string body;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) body += pieces[random() % std::size(pieces)];
        const std::string text = "[\"" + body + "\"]";

        // The library's own reading of the whole text (a lone backslash may have ended the
        // string early, leaving the text malformed).
        const simdjson::padded_string padded(text);
        std::optional<std::string> want;
        simdjson::dom::element doc;
        std::string_view unescaped;
        if (library.parse(padded).get(doc) == simdjson::SUCCESS &&
            doc.at(0).get_string().get(unescaped) == simdjson::SUCCESS) {
            want = std::string(unescaped);
        }
        const auto got = parse(text);
        if (want) {
            ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
            EXPECT_EQ(got->if_array()->at(0), Value::string(*want)) << text;
        } else {
            ASSERT_FALSE(got.has_value()) << text;
            EXPECT_TRUE(got.error().starts_with("invalid JSON: ")) << text;
        }
        EXPECT_EQ(casement::detail::valid_json(text), want.has_value()) << text;
    }
}

// The reference the fast writer is held to.
std::string reference_json_string(std::string_view text) {
    std::string out;
    reference::append_json_string(out, text);
    return out;
}

// Every input is written exactly as the reference writes it, its size counted exactly, and
// appended after what the buffer already holds: controls, DEL, the line and paragraph
// separators, quotes and backslashes, four-byte characters and bytes that are not UTF-8 (left
// as they are), at every position around the blocks the writer scans at once.
TEST(JsonWriteTest, StringsAreWrittenExactlyAsBefore) {
    const std::string tricky[] = {"",
                                  "plain",
                                  std::string("\0", 1),
                                  "\x01\x1f\x7f",
                                  "\b\t\n\f\r",
                                  "\"\\/",
                                  "\xe2\x80\xa8\xe2\x80\xa9",
                                  "\xf0\x9f\x98\x80",
                                  "\xc2\x80\xc2\x9f",
                                  "\xff\xfe\xc3",
                                  "\xed\xa0\x80",
                                  "0123456789abcdef",
                                  std::string(1000, 'x') + "\n",
                                  std::string(64, '"'),
                                  std::string(33, '\x05')};
    for (const auto& text : tricky) {
        std::string out = "prefix:";
        append_json_string(out, text);
        EXPECT_EQ(out, "prefix:" + reference_json_string(text)) << text;
        EXPECT_EQ(json_string_size(text), reference_json_string(text).size()) << text;
    }

    const char alphabet[] = {'a',    'Z',    ' ',    '"',    '\\',   '\n',   '\t',
                             '\x01', '\x1f', '\x7f', '\x00', '\x80', '\xc3', '\xa9',
                             '\xe2', '\xff', '/',    '\r',   '\b',   '\f'};
    std::mt19937 random(16);
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 80, 'a');
        for (auto& c : text) c = alphabet[random() % std::size(alphabet)];
        std::string out;
        append_json_string(out, text);
        ASSERT_EQ(out, reference_json_string(text)) << round;
        ASSERT_EQ(json_string_size(text), out.size()) << round;
    }
}

TEST(JsonDescribeTest, NamesEachKindOfValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"18446744073709551615", "integer `18446744073709551615`"},
        {"-9223372036854775808", "integer `-9223372036854775808`"},
        {"1.5", "floating point `1.5`"},
        {"-0", "floating point `-0`"},
        {"1.0", "floating point `1`"},
        {"1e3", "floating point `1000`"},
        {"0.1", "floating point `0.1`"},
        {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
        {"\"x\"", "string \"x\""},
        {R"("a\"b\\c\n\u0001é")", "string \"a\\\"b\\\\c\\n\\u0001é\""},
        {"[1]", "sequence"},
        {"{\"a\":1}", "map"},
    };
    for (const auto& [text, description] : cases) {
        EXPECT_EQ(describe(parse_ok(text)), description) << text;
    }
}

}  // namespace
}  // namespace tolvane::json
