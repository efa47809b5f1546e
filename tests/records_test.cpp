/*
 * Tests the record decoders and the answer encoder by exact outcome. Each table row names a
 * decoder, a JSON text and the message it must produce (or "ok"), and run_cases parses the text
 * with value_of and dispatches it through a name-to-decoder map. The rows fix the order in which
 * faults are reported: object keys that are present come in byte order, then absent fields; array
 * elements go left to right, then length. They also fix the i64 number rules and the quoting
 * inside messages. Other tests read decoded fields directly, check that a given-up value's string
 * buffers move into the record, and compare encoded answers as exact text, escapes included.
 */
#include "records.hpp"

#include "error.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Parses the text of one row. On a parse failure the test is marked failed with the text shown,
// and a default-constructed json::Value is returned so the row still runs to its decoder instead
// of stopping the loop.
json::Value value_of(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? std::move(*parsed) : json::Value();
}

// The decoder's message, or "ok" when the value decodes.
using Outcome = std::function<std::string(const json::Value&)>;

// Adapts any decoder to the single Outcome signature so decoders of different record types can
// share one map. The decoder is captured by value, so the lambda owns its own copy.
template <class Decode>
Outcome outcome_of(Decode decode) {
    return [decode](const json::Value& v) {
        const auto decoded = decode(v);
        // A success collapses to the literal "ok" and the decoded record is dropped, so every row
        // compares a single string whether it should pass or fail.
        return decoded ? std::string("ok") : decoded.error();
    };
}

// One table row. record must be a key of the map in run_cases, input is JSON text, and expected is
// compared as a whole string.
struct Case {
    const char* record;
    const char* input;
    const char* expected;  // the message, or "ok"
};

// Runs rows in table order. map::at throws std::out_of_range on a misspelled record name, so a
// typo fails the test loudly instead of silently skipping the row.
void run_cases(std::span<const Case> cases) {
    // std::less<> makes the lookup transparent. The keys are only table names; every message text
    // comes from the decoders themselves.
    const std::map<std::string, Outcome, std::less<>> decoders = {
        {"WriteFileArgs", outcome_of(decode_write_file_args)},
        {"DeleteFileArgs", outcome_of(decode_delete_file_args)},
        {"PullArgs", outcome_of(decode_pull_args)},
        {"PushArgs", outcome_of(decode_push_args)},
        {"WatchStartArgs", outcome_of(decode_watch_start_args)},
        {"WatchStopArgs", outcome_of(decode_watch_stop_args)},
        {"text", outcome_of(decode_text)},
    };
    for (const auto& c : cases) {
        // The record and input are streamed on failure so the failing row can be found in the
        // table.
        EXPECT_EQ(decoders.at(c.record)(value_of(c.input)), c.expected)
            << c.record << " " << c.input;
    }
}

// Object-form rows. When several fields are wrong, the first key checked decides the message, so
// rows with more than one fault pin that order. For example {"relPath":5,"content":true} reports
// the boolean, because "content" sorts before "relPath". {"lastSyncAt":5}-style rows with only a
// valid optional present still end in the missing required field.
TEST(RecordDecodeTest, ObjectForm) {
    const Case cases[] = {
        {"WriteFileArgs", R"({"vaultPath":"/v","relPath":"a.md","content":""})", "ok"},
        {"WriteFileArgs", "{}", "missing field `vaultPath`"},
        {"WriteFileArgs", R"({"vaultPath":"/v"})", "missing field `relPath`"},
        {"WriteFileArgs", R"({"vaultPath":"/v","relPath":"a"})", "missing field `content`"},
        // Missing fields are reported in declaration order, after every present key.
        {"WriteFileArgs", R"({"content":"x"})", "missing field `vaultPath`"},
        // Keys of another case or style match nothing.
        {"WriteFileArgs", R"({"VaultPath":"/v","vault_path":"/v","relPath":"a","content":""})",
         "missing field `vaultPath`"},
        // Unknown keys are skipped whatever they hold, before or after the fields.
        {"WriteFileArgs",
         R"({"aaa":null,"vaultPath":"/v","relPath":"a","content":"x","zz":{"d":[1,{"e":1.5}]}})",
         "ok"},
        // Present keys are visited in byte order: "content" < "relPath" < "vaultPath".
        {"WriteFileArgs", R"({"relPath":5,"content":true})",
         "invalid type: boolean `true`, expected a string"},
        {"WriteFileArgs", R"({"vaultPath":null,"relPath":[],"content":"x"})",
         "invalid type: sequence, expected a string"},
        {"WriteFileArgs", R"({"vaultPath":{},"relPath":"a","content":"x"})",
         "invalid type: map, expected a string"},
        {"DeleteFileArgs", R"({"vaultPath":1,"relPath":2})",
         "invalid type: integer `2`, expected a string"},
        {"DeleteFileArgs", R"({"relPath":"a","vaultPath":"/v"})", "ok"},
        // A value of the wrong kind names the record.
        {"WriteFileArgs", "null", "invalid type: null, expected struct WriteFileArgs"},
        {"DeleteFileArgs", "true", "invalid type: boolean `true`, expected struct DeleteFileArgs"},
        {"PullArgs", "-3", "invalid type: integer `-3`, expected struct PullArgs"},
        {"PushArgs", "1.5", "invalid type: floating point `1.5`, expected struct PushArgs"},
        {"WatchStartArgs", "\"x\"", "invalid type: string \"x\", expected struct WatchStartArgs"},
        {"WatchStopArgs", "null", "invalid type: null, expected struct WatchStopArgs"},
        {"WatchStopArgs", R"({"watcherId":""})", "ok"},
        {"WatchStopArgs", R"({"watcherid":"x"})", "missing field `watcherId`"},
        // The plain text rule.
        {"text", "\"/v\"", "ok"},
        {"text", "5", "invalid type: integer `5`, expected a string"},
        {"text", "null", "invalid type: null, expected a string"},
        {"text", R"("")", "ok"},
    };
    run_cases(cases);
}

// Array-form rows. Elements are decoded in field order. A short array is reported as a length
// error only after its present elements pass, and a long one only after every field decodes. So
// ["/v",false] names the boolean rather than the length, and [1,"a","b","c"] names the integer
// rather than the excess. WatchStartArgs accepts a single element because its trailing list may be
// left off, yet its message for [] still asks for 2 elements.
TEST(RecordDecodeTest, ArrayForm) {
    const Case cases[] = {
        {"WriteFileArgs", R"(["/v","a",""])", "ok"},
        {"WriteFileArgs", "[]", "invalid length 0, expected struct WriteFileArgs with 3 elements"},
        {"WriteFileArgs", R"(["/v","a"])",
         "invalid length 2, expected struct WriteFileArgs with 3 elements"},
        {"WriteFileArgs", R"(["/v","a","b","c"])",
         "invalid length 4, expected fewer elements in array"},
        // Every field is decoded before the excess is tested.
        {"WriteFileArgs", R"([1,"a","b","c"])", "invalid type: integer `1`, expected a string"},
        {"WriteFileArgs", R"(["/v",null,"c"])", "invalid type: null, expected a string"},
        // An element's failure comes before a missing element further on.
        {"WriteFileArgs", R"(["/v",false])", "invalid type: boolean `false`, expected a string"},
        {"DeleteFileArgs", R"(["/v"])",
         "invalid length 1, expected struct DeleteFileArgs with 2 elements"},
        {"PullArgs", R"(["/v"])", "invalid length 1, expected struct PullArgs with 2 elements"},
        {"PullArgs", R"(["/v",null])", "ok"},
        {"PullArgs", R"(["/v",null,null])", "invalid length 3, expected fewer elements in array"},
        {"PushArgs", R"(["/v"])", "invalid length 1, expected struct PushArgs with 2 elements"},
        {"PushArgs", R"(["/v",[]])", "ok"},
        // ignorePatterns alone may be left off the end.
        {"WatchStartArgs", R"(["/v"])", "ok"},
        {"WatchStartArgs", R"(["/v",["*.tmp"]])", "ok"},
        {"WatchStartArgs", "[]",
         "invalid length 0, expected struct WatchStartArgs with 2 elements"},
        {"WatchStartArgs", R"(["/v",[],[]])", "invalid length 3, expected fewer elements in array"},
        {"WatchStartArgs", R"(["/v",null])", "invalid type: null, expected a sequence"},
        {"WatchStopArgs", "[]", "invalid length 0, expected struct WatchStopArgs with 1 element"},
        {"WatchStopArgs", R"(["id"])", "ok"},
        {"WatchStopArgs", R"(["id","x"])", "invalid length 2, expected fewer elements in array"},
    };
    run_cases(cases);
}

// lastSyncAt must be a JSON integer within i64. Integers up to 18446744073709551615 stay integers,
// and the out-of-range ones draw "invalid value". Larger magnitudes, values below the i64 minimum,
// and anything written with a fraction, an exponent or as -0 are floating point and draw "invalid
// type". Floats print in shortest form: 1e3 as `1000`, 1.0 as `1`, and an underflowing exponent as
// `0`.
TEST(RecordDecodeTest, LastSyncAtNumberRules) {
    const Case cases[] = {
        {"PullArgs", R"({"vaultPath":"/v"})", "ok"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":null})", "ok"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":-5})", "ok"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":9223372036854775807})", "ok"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":-9223372036854775808})", "ok"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i64"},
        // Beyond 64 bits, and below the signed range, a number is floating point.
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        // 2 ** 64 as the page's script writes it, and decimals beyond 19 digits read exactly.
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":18446744073709552000})",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {"PullArgs", R"(["/v",-18446744073709552000])",
         "invalid type: floating point `-1.8446744073709552e+19`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","extra":[18446744073709552000,1e-99999999999999999999]})",
         "ok"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":0.100000000000000000001})",
         "invalid type: floating point `0.1`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":1e-99999999999999999999})",
         "invalid type: floating point `0`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":-0})",
         "invalid type: floating point `-0`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":1.0})",
         "invalid type: floating point `1`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":1e3})",
         "invalid type: floating point `1000`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":"5"})",
         "invalid type: string \"5\", expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":"a\"b"})",
         "invalid type: string \"a\\\"b\", expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":true})",
         "invalid type: boolean `true`, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":[1]})",
         "invalid type: sequence, expected i64"},
        {"PullArgs", R"({"vaultPath":"/v","lastSyncAt":{}})", "invalid type: map, expected i64"},
        // "lastSyncAt" < "vaultPath": the bad value is found before the missing path.
        {"PullArgs", R"({"lastSyncAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
        {"PullArgs", R"({"lastSyncAt":5})", "missing field `vaultPath`"},
        {"PullArgs", R"(["/v",9223372036854775808])",
         "invalid value: integer `9223372036854775808`, expected i64"},
    };
    run_cases(cases);

    // For inputs that must decode: returns only the optional threshold, so absence and null can be
    // compared against std::nullopt rather than against a number.
    const auto threshold = [](std::string_view text) {
        return decode_pull_args(value_of(text)).value().last_sync_at;
    };
    // Absent, null, and array-form null all decode to no threshold, never to zero. The ["/v",0]
    // row below shows that 0 is kept as a real value.
    EXPECT_EQ(threshold(R"({"vaultPath":"/v"})"), std::nullopt);
    EXPECT_EQ(threshold(R"({"vaultPath":"/v","lastSyncAt":null})"), std::nullopt);
    EXPECT_EQ(threshold(R"(["/v",null])"), std::nullopt);
    EXPECT_EQ(threshold(R"({"vaultPath":"/v","lastSyncAt":-5})"), -5);
    EXPECT_EQ(threshold(R"(["/v",0])"), 0);
    // Both i64 extremes come through exactly, with no rounding through floating point on the way.
    EXPECT_EQ(threshold(R"({"vaultPath":"/v","lastSyncAt":-9223372036854775808})"),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(threshold(R"({"vaultPath":"/v","lastSyncAt":9223372036854775807})"),
              std::numeric_limits<std::int64_t>::max());
}

// ignorePatterns may be absent but not null, and each of its elements must be a string. changes is
// required, and each element is a PushChange in object or array form, decoded with the same rules
// and messages as a top-level record. Inside a change, relPath is required while content and
// baseHash may be null or, in object form, absent; the array form still needs all 3 elements.
TEST(RecordDecodeTest, ListsAndNestedChanges) {
    const Case cases[] = {
        {"WatchStartArgs", R"({"vaultPath":"/v"})", "ok"},
        {"WatchStartArgs", R"({"vaultPath":"/v","ignorePatterns":[]})", "ok"},
        {"WatchStartArgs", R"({"vaultPath":"/v","ignorePatterns":null})",
         "invalid type: null, expected a sequence"},
        {"WatchStartArgs", R"({"vaultPath":"/v","ignorePatterns":"*.md"})",
         "invalid type: string \"*.md\", expected a sequence"},
        {"WatchStartArgs", R"({"vaultPath":"/v","ignorePatterns":["a",1,null]})",
         "invalid type: integer `1`, expected a string"},
        {"PushArgs", R"({"vaultPath":"/v"})", "missing field `changes`"},
        {"PushArgs", R"({"changes":[]})", "missing field `vaultPath`"},
        {"PushArgs", R"({"vaultPath":"/v","changes":null})",
         "invalid type: null, expected a sequence"},
        {"PushArgs", R"({"vaultPath":"/v","changes":{}})",
         "invalid type: map, expected a sequence"},
        {"PushArgs", R"({"vaultPath":"/v","changes":[5]})",
         "invalid type: integer `5`, expected struct PushChange"},
        // "changes" < "vaultPath": the element fails before the path is looked at.
        {"PushArgs", R"({"vaultPath":7,"changes":[null]})",
         "invalid type: null, expected struct PushChange"},
        // A nested failure reads exactly like one at the top level.
        {"PushArgs", R"({"vaultPath":"/v","changes":[{"relPath":"a"},{"content":"x"}]})",
         "missing field `relPath`"},
        {"PushArgs", R"({"vaultPath":"/v","changes":[["a","b"]]})",
         "invalid length 2, expected struct PushChange with 3 elements"},
        {"PushArgs", R"({"vaultPath":"/v","changes":[["a",null,null,null]]})",
         "invalid length 4, expected fewer elements in array"},
        {"PushArgs", R"({"vaultPath":"/v","changes":[{"relPath":"a","content":5}]})",
         "invalid type: integer `5`, expected a string"},
        // Within a change: "baseHash" < "content" < "relPath".
        {"PushArgs", R"({"vaultPath":"/v","changes":[{"relPath":1,"content":2,"baseHash":3}]})",
         "invalid type: integer `3`, expected a string"},
        {"PushArgs", R"({"vaultPath":"/v","changes":[{"relPath":"a","baseHash":false}]})",
         "invalid type: boolean `false`, expected a string"},
        {"PushArgs", R"(["/v",[{"relPath":"a"},["b",null,"h"],{"relPath":"c","content":null}]])",
         "ok"},
    };
    run_cases(cases);
}

// Each text is placed where an i64 is expected so that it returns quoted inside the error message.
// append_json_string first writes it as valid JSON input, so what is compared is the message's own
// quoting, not the input's.
TEST(RecordDecodeTest, StringDescriptionsEscapeEveryControlCharacter) {
    // Inside a message, C0 controls, DEL and the C1 controls are escaped alike; printable text,
    // non-ASCII included, stands as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"a\x01z", R"("a\u0001z")"},
        {"tab\tnl\n", R"("tab\tnl\n")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"del\x7f", R"("del\u007f")"},
        {"c1 \xc2\x80 \xc2\x85 \xc2\x9b \xc2\x9f", R"("c1 \u0080 \u0085 \u009b \u009f")"},
        {"nbsp\xc2\xa0 \xc3\xa9 \xe2\x80\xa8 \xc2\xbf",
         "\"nbsp\xc2\xa0 \xc3\xa9 \xe2\x80\xa8 \xc2\xbf\""},
    };
    for (const auto& [text, quoted] : cases) {
        std::string input = R"({"vaultPath":"/v","lastSyncAt":)";
        append_json_string(input, text);
        input += '}';
        const auto decoded = decode_pull_args(value_of(input));
        // ASSERT_FALSE returns from the test before error() would be read from a successful
        // decode.
        ASSERT_FALSE(decoded.has_value()) << input;
        EXPECT_EQ(decoded.error(), "invalid type: string " + quoted + ", expected i64") << input;
    }
}

TEST(RecordDecodeTest, DecodedValues) {
    const auto write = decode_write_file_args(
                           value_of(R"({"content":"x\ny","relPath":"a/b.md","vaultPath":"/v"})"))
                           .value();
    EXPECT_EQ(write.vault_path, "/v");
    EXPECT_EQ(write.rel_path, "a/b.md");
    EXPECT_EQ(write.content, "x\ny");

    // A repeated key counts once, with its last value, even when an earlier one was invalid.
    const auto repeated =
        decode_delete_file_args(value_of(R"({"vaultPath":"/v","relPath":5,"relPath":"first",
                                          "relPath":"last"})"))
            .value();
    EXPECT_EQ(repeated.rel_path, "last");

    // Patterns are kept in input order, an empty one included; nothing is sorted or filtered.
    const auto watch = decode_watch_start_args(value_of(R"(["/v",["b","a",""]])")).value();
    EXPECT_EQ(watch.ignore_patterns, (std::vector<std::string>{"b", "a", ""}));
    // The array form with the list left off yields an empty list, not an error.
    EXPECT_TRUE(decode_watch_start_args(value_of(R"(["/v"])")).value().ignore_patterns.empty());

    const auto push = decode_push_args(value_of(R"({"vaultPath":"/v","changes":[
        {"relPath":"a","content":"new","baseHash":"h1"},
        ["b",null,"h2"],
        {"relPath":"c","baseHash":null}]})"))
                          .value();
    EXPECT_EQ(push.vault_path, "/v");
    ASSERT_EQ(push.changes.size(), 3u);
    EXPECT_EQ(push.changes[0].rel_path, "a");
    EXPECT_EQ(push.changes[0].content, "new");
    EXPECT_EQ(push.changes[0].base_hash, "h1");
    EXPECT_EQ(push.changes[1].rel_path, "b");
    // Null and absent both map to nullopt. Change 1 gives an explicit null content in array form;
    // change 2 omits content and gives a null baseHash.
    EXPECT_EQ(push.changes[1].content, std::nullopt);
    EXPECT_EQ(push.changes[1].base_hash, "h2");
    EXPECT_EQ(push.changes[2].content, std::nullopt);
    EXPECT_EQ(push.changes[2].base_hash, std::nullopt);

    EXPECT_EQ(decode_watch_stop_args(value_of(R"(["abc"])")).value().watcher_id, "abc");
    // é is 2 bytes, then the NUL, then x: 4 bytes in all. The length argument is needed because a
    // plain literal would end at the \0, and decode_text must keep the embedded NUL.
    EXPECT_EQ(decode_text(value_of(R"("é\u0000x")")).value(), std::string("é\0x", 4));
}

// A value the caller gives up gives its strings to the record: a large note's content, a
// push's contents and the ignore patterns keep their buffers (nothing is copied), and the
// record is the one a copying decode makes.
TEST(RecordDecodeTest, ValuesGivenUpAreMovedIntoTheRecord) {
    // 1 << 20 bytes forces a heap buffer, so comparing data() pointers shows whether bytes moved
    // or were copied. A short string could live in the small-string buffer, which always copies on
    // move.
    const std::string large(1 << 20, 'x');
    const std::string text = R"({"vaultPath":"/v","relPath":"a.md","content":")" + large + "\"}";
    json::Value value = value_of(text);
    // Address of the parsed content's bytes, taken before any decode. After the move it is only
    // compared, never read through.
    const char* held = value.find("content")->if_string()->data();
    // Decoding an lvalue leaves value intact, so the second decode below can still take from it,
    // and the copy must own a different buffer.
    const auto copied = decode_write_file_args(value).value();
    EXPECT_NE(copied.content.data(), held);
    // Given up with std::move, the decode hands the very same buffer to the record's content.
    const auto moved = decode_write_file_args(std::move(value)).value();
    EXPECT_EQ(moved.content.data(), held);
    EXPECT_EQ(moved.content, copied.content);
    EXPECT_EQ(moved.rel_path, "a.md");

    json::Value push = value_of(R"({"vaultPath":"/v","changes":[["a",")" + large + R"(","h"]]})");
    // The content sits at changes[0][1] because the change is given in array form.
    const char* change =
        push.find("changes")->if_array()->at(0).if_array()->at(1).if_string()->data();
    const auto pushed = decode_push_args(std::move(push)).value();
    ASSERT_EQ(pushed.changes.size(), 1u);
    EXPECT_EQ(pushed.changes[0].content->data(), change);
    EXPECT_EQ(pushed.changes[0].base_hash, "h");

    json::Value watch = value_of(R"(["/v",[")" + large + R"("]])");
    // watch[1][0] is the first ignore pattern, the one checked after the move.
    const char* pattern = watch.if_array()->at(1).if_array()->at(0).if_string()->data();
    EXPECT_EQ(decode_watch_start_args(std::move(watch)).value().ignore_patterns.at(0).data(),
              pattern);

    // Failures are the same either way.
    EXPECT_EQ(
        decode_write_file_args(value_of(R"({"vaultPath":"/v","relPath":1})")).error(),
        decode_write_file_args(json::Value(value_of(R"({"vaultPath":"/v","relPath":1})"))).error());
}

// Full encoded text is compared, so field order is part of the contract: fields are written in the
// order listed, not sorted, e.g. mtimeMs before contentHash. Empty optionals are written as null,
// never dropped, and empty lists as []. A default PushResult encodes ok as true, and sizes cover
// the whole u64 range.
TEST(RecordEncodeTest, FieldOrderAndAbsentValues) {
    const std::pair<std::string, const char*> cases[] = {
        {encode(ListFilesResult{}), R"({"files":[]})"},
        {encode(ListFilesResult{{{"a.md", 5, 7, "h1"}, {"b/c.md", -1, 0, "h2"}}}),
         R"({"files":[{"path":"a.md","mtimeMs":5,"sizeBytes":7,"contentHash":"h1"},)"
         R"({"path":"b/c.md","mtimeMs":-1,"sizeBytes":0,"contentHash":"h2"}]})"},
        {encode(ReadFileResult{"text", 1700000000000, "abcd"}),
         R"({"content":"text","mtimeMs":1700000000000,"contentHash":"abcd"})"},
        {encode(WriteFileResult{-9223372036854775807 - 1, "h"}),
         R"({"mtimeMs":-9223372036854775808,"contentHash":"h"})"},
        {encode(ChooseVaultResult{}), R"({"vaultPath":null})"},
        {encode(ChooseVaultResult{"/home/u/v"}), R"({"vaultPath":"/home/u/v"})"},
        {encode(WatchStartResult{"0123abcd"}), R"({"watcherId":"0123abcd"})"},
        {encode(PullResult{}), R"({"changed":[],"deleted":[]})"},
        {encode(PullResult{{{"a", 1, "h", 18446744073709551615u, true}}, {"x", "y"}}),
         R"({"changed":[{"relPath":"a","mtimeMs":1,"contentHash":"h",)"
         R"("sizeBytes":18446744073709551615,"oversized":true}],"deleted":["x","y"]})"},
        {encode(PushResult{}), R"({"ok":true,"conflicts":[]})"},
        {encode(PushResult{false, {{"a", "l", "r", std::nullopt}, {"b", "l2", "r2", "b2"}}}),
         R"({"ok":false,"conflicts":[{"relPath":"a","localHash":"l","remoteHash":"r",)"
         R"("baseHash":null},{"relPath":"b","localHash":"l2","remoteHash":"r2","baseHash":"b2"}]})"},
        {encode(WatchEvent{"id", "delete", "n.md", 0, std::nullopt}),
         R"({"watcherId":"id","kind":"delete","relPath":"n.md","mtimeMs":0,"contentHash":null})"},
        {encode(WatchEvent{"id", "change", "n.md", 12, "h"}),
         R"({"watcherId":"id","kind":"change","relPath":"n.md","mtimeMs":12,"contentHash":"h"})"},
    };
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RecordEncodeTest, TextsAreEscaped) {
    EXPECT_EQ(encode(WatchStartResult{"q\"b\\n\nt\tc\x01\x1f"
                                      "d\x7f/é\b\f\r"}),
              R"({"watcherId":"q\"b\\n\nt\tc\u0001\u001fd)"
              "\x7f"
              R"(/é\b\f\r"})");

    // Every byte value survives a trip through the writer and the reader.
    std::string all;
    // Every byte value from 0x01 to 0x7f, in order.
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    // The length 6 keeps the NUL (1 byte) plus é (2) and ✓ (3); without it the literal would end
    // at the NUL.
    all += std::string("\0é✓", 6);
    // The encoded answer is read back and its content must equal the original bytes, which checks
    // the writer against the reader rather than against fixed text.
    const auto reread = json::parse(encode(ReadFileResult{all, 3, "h"}));
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread->find("content")->if_string(), all);
}

}  // namespace
}  // namespace tolvane
