// Event listeners by web view and the scripts that deliver an event to them; the window URL
// resolution against the app URL; error texts and fatal errors.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "../casement/src/backend.hpp"
#include "../casement/src/events.hpp"
#include "casement/error.hpp"

namespace casement::detail {
namespace {

// Every web view shows a local document of one origin.
std::optional<std::string> all_local(const std::string&) {
    // The label is ignored, so every listening web view counts as showing a document of this one
    // origin and gets a script guarded by it.
    return std::string("http://127.0.0.1:8080");
}

// The third argument of listen is carried into the delivered script next to the id that listen
// returns.
TEST(CasementEventsTest, ScriptsReachListeningWebViewsOnly) {
    EventHub hub;
    const auto a1 = hub.listen("main", "tick", 11);
    const auto a2 = hub.listen("main", "tick", 12);
    hub.listen("main", "other", 13);
    const auto b1 = hub.listen("side", "tick", 21);

    // With no target, each web view that has a "tick" listener gets one script; the "other"
    // listener on main adds nothing to it.
    auto all = hub.delivery_scripts("tick", R"({"n":1})", std::nullopt, all_local);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, "main");
    // The guard compares the document's protocol and host with the origin from the callback before
    // touching the internals; the payload is spliced in as given, followed by one [id, number]
    // pair per listener in the order listen was called.
    EXPECT_EQ(all[0].second,
              "if(location.protocol+\"//\"+location.host===\"http://127.0.0.1:8080\"&&"
              "window.__CASEMENT_INTERNALS__)window.__CASEMENT_INTERNALS__.event(\"tick\","
              "{\"n\":1},[[" +
                  std::to_string(a1) + ",11],[" + std::to_string(a2) + ",12]]);");
    EXPECT_EQ(all[1].first, "side");
    EXPECT_NE(all[1].second.find("[[" + std::to_string(b1) + ",21]]"), std::string::npos);

    // A target label limits delivery to that one web view, even though main also listens.
    auto targeted = hub.delivery_scripts("tick", "1", std::string_view("side"), all_local);
    ASSERT_EQ(targeted.size(), 1u);
    EXPECT_EQ(targeted[0].first, "side");

    // unlisten needs label, event and id to match together, so a1 under "other" removes nothing
    // and a1 stays registered for "tick".
    EXPECT_FALSE(hub.unlisten("main", "other", a1));  // the id belongs to another event
    EXPECT_TRUE(hub.unlisten("main", "tick", a1));
    EXPECT_TRUE(hub.unlisten("main", "tick", a2));
    // forget drops every listener of "side"; with main's two "tick" listeners already gone,
    // nothing is left for "tick", while main's "other" listener still gets one script.
    hub.forget("side");
    EXPECT_TRUE(hub.delivery_scripts("tick", "1", std::nullopt, all_local).empty());
    EXPECT_EQ(hub.delivery_scripts("other", "1", std::nullopt, all_local).size(), 1u);
}

TEST(CasementEventsTest, WebViewsShowingNoLocalDocumentGetNoScript) {
    EventHub hub;
    hub.listen("main", "tick", 11);
    hub.listen("side", "tick", 21);
    hub.listen("gone", "tick", 31);
    // Only "side" has an origin; "main" and "gone" answer nullopt and are skipped.
    const auto origin_of = [](const std::string& label) -> std::optional<std::string> {
        if (label == "side") return "casement://localhost";
        return std::nullopt;  // a foreign page, or no page at all
    };
    // One pass delivers to every web view, the other only to "main".
    for (const auto& target :
         {std::optional<std::string_view>(), std::optional<std::string_view>("main")}) {
        const auto scripts = hub.delivery_scripts("tick", R"({"secret":1})", target, origin_of);
        for (const auto& [label, script] : scripts) {
            EXPECT_EQ(label, "side");
            // The payload comes only after the check of the document's own origin.
            EXPECT_EQ(script.find(
                          "if(location.protocol+\"//\"+location.host===\"casement://localhost\"&&"),
                      0u);
        }
        // Untargeted, only "side" is reached; targeted at "main", nothing is sent because "main"
        // has no origin, although it listens.
        EXPECT_EQ(scripts.size(), target ? 0u : 1u);
    }
}

TEST(CasementEventsTest, EventNames) {
    for (const char* good : {"tolvane_fs:watch_event", "a", "casement://drag-drop", "A-1/b"})
        EXPECT_TRUE(valid_event_name(good)) << good;
    // The name is written into the script as a double-quoted string, and the rejected names
    // include the empty name, a space, a double quote, parentheses with a semicolon, and a
    // non-ASCII letter.
    for (const char* bad : {"", "a b", "a\"b", "x);alert(1", "é"})
        EXPECT_FALSE(valid_event_name(bad)) << bad;
}

// A bare "index.html" resolves to the directory of the app URL itself rather than to a file in it,
// a leading slash replaces the whole path, an absolute URL is kept as it is, and a query survives.
TEST(CasementEventsTest, WindowUrlResolvesAgainstTheAppUrl) {
    struct Case {
        const char* app;
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"https://app.tolvane.test/", "index.html", "https://app.tolvane.test/"},
        {"https://app.tolvane.test/ws/", "index.html", "https://app.tolvane.test/ws/"},
        {"https://app.tolvane.test/ws/", "settings.html",
         "https://app.tolvane.test/ws/settings.html"},
        {"https://app.tolvane.test/ws/", "/root.html", "https://app.tolvane.test/root.html"},
        {"https://app.tolvane.test/", "https://other.test/x", "https://other.test/x"},
        {"http://127.0.0.1:8080/", "a/b?c=1", "http://127.0.0.1:8080/a/b?c=1"},
    };
    for (const auto& c : cases) {
        const auto resolved = backend::resolve_window_url(c.app, c.url);
        ASSERT_TRUE(resolved.has_value()) << c.url;
        EXPECT_EQ(*resolved, c.expected);
    }
    // The app URL must be absolute; otherwise no value is given.
    EXPECT_FALSE(backend::resolve_window_url("not absolute", "x.html").has_value());
}

TEST(CasementEventsTest, ErrorDebugForm) {
    // The form is the kind's name, then in parentheses the quoted third field when present and the
    // quoted message, with quotes and newlines escaped.
    EXPECT_EQ((Error{Error::Kind::PluginInitialization, "Permission denied \"x\"", "log"}.debug()),
              R"(PluginInitialization("log", "Permission denied \"x\""))");
    EXPECT_EQ((Error{Error::Kind::Runtime, "no display\n", {}}.debug()),
              R"(Runtime("no display\n"))");
    EXPECT_EQ((Error{Error::Kind::Setup, "s", {}}.debug()), R"(Setup("s"))");
    EXPECT_EQ((Error{Error::Kind::Window, "w", {}}.debug()), R"(Window("w"))");
    EXPECT_EQ((Error{Error::Kind::Other, "o", {}}.debug()), R"(Other("o"))");
    // Every control character is escaped: C0, DEL and C1 alike.
    EXPECT_EQ(
        (Error{Error::Kind::Runtime, "a\x01z\x7f\xc2\x85\xc2\x9f\xc2\xa0\xc3\xa9", {}}.debug()),
        "Runtime(\"a\\u{1}z\\u{7f}\\u{85}\\u{9f}\xc2\xa0\xc3\xa9\")");
}

TEST(CasementEventsDeathTest, FatalNamesThreadAndPlaceAndExits101) {
    // The threadsafe style runs the statement in a freshly started copy of the test binary, which
    // lets the second case start a thread inside the dying child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        fatal("state not managed"), testing::ExitedWithCode(101),
        "thread 'main' failed at .*casement_events_test.cpp:[0-9]+:[0-9]+:\nstate not managed");
    EXPECT_EXIT(
        {
            std::thread worker([] {
                // fatal reports the calling thread's name as set here; the thread running the test
                // is reported as 'main'.
                pthread_setname_np(pthread_self(), "watch-loop");
                fatal("from a worker");
            });
            worker.join();
        },
        testing::ExitedWithCode(101), "thread 'watch-loop' failed at .*\nfrom a worker");
}

}  // namespace
}  // namespace casement::detail
