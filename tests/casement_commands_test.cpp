// Command tables: the look-up of a name, the taking of a call's payload as an entry says, and the
// build's check of the declared commands against the shell's grants.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <casement/commands.hpp>

#include "commands.hpp"
#include "json.hpp"
#include "startup.hpp"
#include "tolvane_context.hpp"

namespace {

using casement::Command;
using casement::CommandTable;
using casement::RunsOn;
using casement::Takes;

using Entry = Command<int>;

// Names whose byte order differs from their order here, with prefixes of one another and
// characters on both sides of '_' and of the letters.
constexpr CommandTable kOddNames{std::array{
    Entry{"set_as_window_menu", RunsOn::MainThread, Takes::Json, 1},
    Entry{"set_as_app_menu", RunsOn::MainThread, Takes::Json, 2},
    Entry{"a_b", RunsOn::MainThread, Takes::Json, 3},
    Entry{"ab", RunsOn::MainThread, Takes::Json, 4},
    Entry{"a", RunsOn::MainThread, Takes::Json, 5},
    Entry{"Z", RunsOn::MainThread, Takes::Json, 6},
    Entry{"_", RunsOn::MainThread, Takes::Json, 7},
    Entry{"set_as_app_menu2", RunsOn::Worker, Takes::Nothing, 8},
}};

// find is usable at compile time, and "set_as" is a prefix of three names but not a name itself,
// so the look-up must match whole names only.
static_assert(kOddNames.find("ab") && kOddNames.find("ab")->body == 4);
static_assert(!kOddNames.find("set_as"));

// Every listed name must come back with its own body. Near misses must come back null: case
// changes, one character short or long, and embedded NULs.
TEST(CommandTableTest, EveryNameIsFoundAndNothingElse) {
    const std::pair<const char*, int> found[] = {
        {"set_as_window_menu", 1},
        {"set_as_app_menu", 2},
        {"a_b", 3},
        {"ab", 4},
        {"a", 5},
        {"Z", 6},
        {"_", 7},
        {"set_as_app_menu2", 8},
    };
    for (const auto& [name, body] : found) {
        // Each failure inside the loop is tagged with the name being looked up.
        SCOPED_TRACE(name);
        const auto* entry = kOddNames.find(name);
        // ASSERT rather than EXPECT, so the test stops before a null entry is dereferenced.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->body, body);
    }
    using namespace std::string_view_literals;
    // The sv literals keep their embedded '\0', so "a\0b" has three bytes; as a plain const char*
    // it would stop at the NUL, read as "a", and be found.
    for (const auto name : {""sv, "A"sv, "z"sv, "a_"sv, "abc"sv, "set_as_app_men"sv,
                            "set_as_app_menu3"sv, "Set_as_app_menu"sv, "a\0b"sv, "a\0"sv}) {
        EXPECT_EQ(kOddNames.find(name), nullptr) << name;
    }
    // names() returns byte order, not table order. 'Z' (0x5A) sorts before '_' (0x5F), which sorts
    // before 'a' (0x61). "a_b" precedes "ab" because '_' is below 'b'. A name precedes its
    // extensions, as "set_as_app_menu" precedes "set_as_app_menu2".
    EXPECT_EQ(kOddNames.names(),
              (std::vector<std::string_view>{"Z", "_", "a", "a_b", "ab", "set_as_app_menu",
                                             "set_as_app_menu2", "set_as_window_menu"}));
}

// Wraps text as a JSON payload; the text need not be valid JSON.
casement::Payload json_payload(std::string text) {
    return casement::Payload(std::move(text));
}
// The three bytes are the ones the bytes cases compare against after taking.
casement::Payload bytes_payload() {
    return casement::Payload(casement::Bytes{1, 2, 3});
}

// Crosses each Takes value with valid JSON, invalid JSON and bytes payloads.
TEST(CommandTableTest, PayloadIsTakenAsTheEntrySays) {
    constexpr std::string_view kInvalid = "the call's payload is not valid JSON";
    enum class Got { Nothing, Json, Bytes };
    struct Case {
        const char* name;
        Takes takes;
        casement::Payload payload;
        std::string_view refusal;  // empty when the payload is taken
        Got got = Got::Nothing;
    };
    // Invalid JSON is refused with kInvalid whatever the entry takes. This holds even for
    // Takes::Bytes, where the validity refusal wins over the kind mismatch. The empty body counts
    // as invalid.
    const Case cases[] = {
        // A command that takes nothing still has its payload checked.
        {"nothing, invalid JSON", Takes::Nothing, json_payload("{\"a\":"), kInvalid},
        {"nothing, empty body", Takes::Nothing, json_payload(""), kInvalid},
        {"nothing, JSON", Takes::Nothing, json_payload("{\"a\":1}"), "", Got::Nothing},
        {"nothing, bytes", Takes::Nothing, bytes_payload(), "", Got::Nothing},
        {"json, bytes", Takes::Json, bytes_payload(),
         "command cmd expected a JSON payload but the IPC call used a bytes payload"},
        {"json, invalid JSON", Takes::Json, json_payload("[1,]"), kInvalid},
        {"json, JSON", Takes::Json, json_payload("[1]"), "", Got::Json},
        {"bytes, JSON", Takes::Bytes, json_payload("{}"),
         "command cmd expected a bytes payload but the IPC call used a JSON payload"},
        {"bytes, invalid JSON", Takes::Bytes, json_payload("{"), kInvalid},
        {"bytes, bytes", Takes::Bytes, bytes_payload(), "", Got::Bytes},
        {"either, bytes", Takes::JsonOrBytes, bytes_payload(), "", Got::Bytes},
        {"either, JSON", Takes::JsonOrBytes, json_payload("null"), "", Got::Json},
        {"either, invalid JSON", Takes::JsonOrBytes, json_payload("nul"), kInvalid},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // "cmd" is the command name that appears in the mismatch messages; parse_json_payload is
        // the reader used for JSON payloads.
        auto taken = casement::take_arguments<nlohmann::json>(
            "cmd", c.takes, &casement::parse_json_payload, c.payload);
        // A refusal must be an Arguments error carrying exactly the expected message. continue
        // skips the checks for a taken payload.
        if (!c.refusal.empty()) {
            ASSERT_FALSE(taken);
            EXPECT_EQ(taken.error().kind, casement::Error::Kind::Arguments);
            EXPECT_EQ(taken.error().message, c.refusal);
            continue;
        }
        // The streamed error message is only evaluated when the assertion fails, so error() is not
        // read on success.
        ASSERT_TRUE(taken) << taken.error().message;
        // At most one of json() and bytes() is set. For Takes::Nothing both stay null, even when a
        // valid payload was sent.
        EXPECT_EQ(taken->json() != nullptr, c.got == Got::Json);
        EXPECT_EQ(taken->bytes() != nullptr, c.got == Got::Bytes);
        if (c.got == Got::Bytes) {
            EXPECT_EQ(*taken->bytes(), (casement::Bytes{1, 2, 3}));
        }
    }
}

// The plug-ins' reader refuses exactly what the bridge's check refuses, and the shell's reader
// takes nothing that the check refuses.
TEST(CommandTableTest, PluginReaderAgreesWithTheBridgesCheck) {
    // The texts probe edge cases. The first four pairs sit on either side of a nesting depth: 1023
    // arrays plus an object is 1024 levels. Then come numbers out of double range, 2^64 (one past
    // the largest unsigned 64-bit value), a lone and a paired surrogate, a byte that never occurs
    // in UTF-8, a raw control character, a byte-order mark, trailing text, surrounding whitespace,
    // the empty text and a repeated key.
    const std::string texts[] = {
        std::string(1024, '[') + std::string(1024, ']'),
        std::string(1025, '[') + std::string(1025, ']'),
        std::string(1023, '[') + "{\"a\":1}" + std::string(1023, ']'),
        std::string(1024, '[') + "{\"a\":1}" + std::string(1024, ']'),
        "1e400",
        "-1e400",
        "-1e-400",
        "18446744073709551616",
        "-0",
        "\"\\ud800\"",
        "\"\\ud83d\\ude00\"",
        "\"\xff\"",
        "\"a\x01\"",
        "\xef\xbb\xbf{}",
        "{} x",
        " \t{\"a\":[true,false,null]}\r\n",
        "",
        "{\"a\":1,\"a\":2}",
    };
    for (const auto& text : texts) {
        // The nesting texts run past two thousand characters, so the trace shows only the first
        // 40.
        std::string shown = text.substr(0, 40);
        if (text.size() > 40) shown.append("...");
        SCOPED_TRACE(shown);
        // is_valid_json is the reference; parse_json_payload must accept and refuse exactly the
        // same texts.
        const bool valid = casement::is_valid_json(text);
        EXPECT_EQ(casement::parse_json_payload(text).has_value(), valid);
        // The shell's reader refuses more (deeper nesting), never less.
        if (!valid) {
            // Only the refused texts are checked against the shell's reader; valid ones may go
            // either way there.
            EXPECT_FALSE(tolvane::json::parse(text));
        }
    }
}

// ---- the build's check ----

casement::DeclaredCommands shell_declaration() {
    return tolvane::declared_commands();
}

// On a miss, records a non-fatal failure and returns the first plug-in, so the case's change still
// has a reference to edit.
casement::DeclaredPlugin& plugin(casement::DeclaredCommands& declared, std::string_view name) {
    for (auto& p : declared.plugins)
        if (p.name == name) return p;
    ADD_FAILURE() << "no plug-in " << name;
    return declared.plugins.front();
}

TEST(CommandCheckTest, FaultsOfTheShellsDeclarationAgainstItsGrants) {
    // As a function-local static, the context is built on the first run and reused if the test
    // repeats.
    static const casement::AppContext context = tolvane::inner({}).value();
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer.
        void (*change)(casement::DeclaredCommands&);
        // Faults are compared as an ordered list; an empty list means the declaration passes.
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"as built", [](casement::DeclaredCommands&) {}, {}},
        {"an application command without a handler",
         [](casement::DeclaredCommands& d) { std::erase(d.application, "tolvane_sync_push"); },
         {"the application command `tolvane_sync_push` is granted but has no handler"}},
        {"an application handler granted nowhere",
         [](casement::DeclaredCommands& d) { d.application.push_back("tolvane_fs_rename"); },
         {"the handler of the application command `tolvane_fs_rename` is granted nowhere"}},
        {"a plug-in command without a handler",
         [](casement::DeclaredCommands& d) {
             // The grant for restart stays while its handler is dropped.
             std::erase(plugin(d, "process").commands, "restart");
         },
         {"`plugin:process|restart` is granted but the plug-in `process` has no handler for it"}},
        {"a plug-in handler no permission names",
         [](casement::DeclaredCommands& d) { plugin(d, "dialog").commands.push_back("ask"); },
         {"the handler of `plugin:dialog|ask` is named by no permission of the catalogue"}},
        {"a plug-in that is not registered",
         [](casement::DeclaredCommands& d) {
             // Dropping the whole plug-in yields one fault per granted command, and the vector
             // comparison fixes their order: exit before restart.
             std::erase_if(d.plugins, [](const auto& p) { return p.name == "process"; });
         },
         {"`plugin:process|exit` is granted but no plug-in `process` is registered",
          "`plugin:process|restart` is granted but no plug-in `process` is registered"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy of the shell's declaration, so the changes do not
        // accumulate.
        auto declared = shell_declaration();
        c.change(declared);
        // check_commands takes the declaration by value, and declared is not used again after the
        // move.
        EXPECT_EQ(casement::check_commands(context.access_table, std::move(declared)), c.faults);
    }
    // The tray's twelve granted commands are faults unless the tray is declared absent.
    auto declared = shell_declaration();
    // With no plug-in declared absent, the tray's grants have no registered plug-in behind them.
    declared.absent_plugins.clear();
    const auto faults = casement::check_commands(context.access_table, std::move(declared));
    // ASSERT, so front() is never read from an empty list.
    ASSERT_EQ(faults.size(), 12u);
    EXPECT_EQ(faults.front(),
              "`plugin:tray|get_by_id` is granted but no plug-in `tray` is registered");
}

}  // namespace
