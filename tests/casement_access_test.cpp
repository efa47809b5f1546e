// Access decisions: the origin of a calling page and the decision for one call, over the
// rules' edge cases.
#include "../casement/src/access.hpp"

#include <gtest/gtest.h>

namespace casement::access {
namespace {

// The rules both classifiers take; by the cases below, pages at the first address's origin and
// pages on either listed scheme count as local.
const OriginRules kRules{
    "https://app.tolvane.test/", "casement", "localhost", {"casement", "casement-ipc"}};

// A page is local on the app's scheme and host, with the host compared without case and port 443
// taken as no port. Plain HTTP, any other port, a longer host ending in another domain, file:,
// about:, an opaque "null" and an empty header are all remote.
TEST(CasementAccessTest, OriginOfThePage) {
    struct Case {
        const char* page;
        bool local;
    };
    const Case cases[] = {
        {"https://app.tolvane.test", true},  // the Origin header form
        {"https://app.tolvane.test/", true},
        {"https://app.tolvane.test/other/path?q=1#frag", true},
        {"https://APP.tolvane.test/", true},      // host case does not matter
        {"https://app.tolvane.test:443/", true},  // default port counts as no port
        {"http://app.tolvane.test/", false},      // plain HTTP instead of HTTPS
        {"https://app.tolvane.test:8443/", false},
        {"https://evil.test/", false},
        {"https://app.tolvane.test.evil.test/", false},
        {"casement://localhost/index.html", true},  // the asset scheme's own host
        {"casement://localhost", true},
        {"casement://elsewhere/", true},  // a scheme the framework handles
        {"casement-ipc://localhost/", true},
        {"file:///etc/passwd", false},
        {"null", false},  // an opaque origin (sandboxed frame, data: URL)
        {"", false},      // no Origin header at all
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        const auto origin = classify_origin(c.page, kRules);
        EXPECT_EQ(origin.local, c.local) << c.page;
        // The address is passed through unchanged, local or not, so a caller sees the page exactly
        // as the header gave it.
        EXPECT_EQ(origin.url, c.page);
    }
}

TEST(CasementAccessTest, CallIsLocalOnlyInsideALocalTopLevelPage) {
    // One classifier serves every call, so whatever decision it keeps from one call is in play for
    // the next.
    const OriginClassifier rules(kRules);
    struct Case {
        const char* frame;  // the calling frame's Origin header
        const char* top;    // the address of the web view's top-level page
        bool local;
        const char* url;  // the address that goes with the origin
    };
    const Case cases[] = {
        {"https://app.tolvane.test", "https://app.tolvane.test/ws/?q#f", true,
         "https://app.tolvane.test"},
        {"casement://localhost", "https://app.tolvane.test/", true, "casement://localhost"},
        {"https://app.tolvane.test", "casement://localhost/index.html", true,
         "https://app.tolvane.test"},
        // The app's own page framed by a foreign page.
        {"https://app.tolvane.test", "https://evil.test/frame.html", false,
         "https://evil.test/frame.html"},
        {"https://app.tolvane.test", "http://app.tolvane.test/", false, "http://app.tolvane.test/"},
        {"casement://localhost", "https://evil.test/", false, "https://evil.test/"},
        // No top-level page yet, or one without an address of its own.
        {"https://app.tolvane.test", "", false, ""},
        {"https://app.tolvane.test", "about:blank", false, "about:blank"},
        // A foreign or opaque frame stays remote whatever page is around it.
        {"https://evil.test", "https://app.tolvane.test/", false, "https://evil.test"},
        {"null", "https://app.tolvane.test/", false, "null"},
        {"", "https://app.tolvane.test/", false, ""},
        {"https://evil.test", "https://evil.test/", false, "https://evil.test"},
    };
    // Each case twice in a row (the second answered from the last decision kept), then the
    // table again: a kept decision never answers other addresses.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& c : cases) {
            for (int again = 0; again < 2; ++again) {
                // Each failure is labelled with the frame and page pair that produced it.
                SCOPED_TRACE(std::string(c.frame) + " in " + c.top);
                const auto origin = rules.classify_call(c.frame, c.top);
                EXPECT_EQ(origin.local, c.local);
                EXPECT_EQ(origin.url, c.url);
            }
        }
    }
}

TEST(CasementAccessTest, LocationOriginOfAnAddress) {
    struct Case {
        const char* address;
        const char* origin;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/a/b?c=1#d", "http://127.0.0.1:8080"},
        {"https://app.tolvane.test/", "https://app.tolvane.test"},
        {"https://app.tolvane.test", "https://app.tolvane.test"},
        {"https://app.tolvane.test?q", "https://app.tolvane.test"},
        {"https://app.tolvane.test#f", "https://app.tolvane.test"},
        {"https://user:pw@app.tolvane.test:8443/x", "https://app.tolvane.test:8443"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"HTTP://127.0.0.1/", "http://127.0.0.1"},
        {"casement://localhost/index.html", "casement://localhost"},
        {"file:///etc/passwd", "file://"},
        {"about:blank", "about://"},
        {"no scheme", ""},
        {":nothing", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(location_origin(c.address), c.origin) << c.address;
}

TEST(CasementAccessTest, SameOriginCountsDefaultPortsAsNone) {
    EXPECT_TRUE(same_origin("http://127.0.0.1:80", "http://127.0.0.1/x"));
    EXPECT_TRUE(same_origin("http://127.0.0.1:8080", "http://127.0.0.1:8080/"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:8080", "http://localhost:8080/"));
    EXPECT_FALSE(same_origin("http://127.0.0.1:8080", "http://127.0.0.1:8081/"));
    // Text that is not an address matches nothing, not even itself.
    EXPECT_FALSE(same_origin("not a url", "not a url"));
}

// Builds one allow or deny entry from an origin kind and its window, web view and URL patterns;
// scope_id is left at its default.
AllowedCommand entry(Origin::Kind kind, std::vector<std::string> windows,
                     std::vector<std::string> webviews = {}, std::vector<std::string> urls = {}) {
    AllowedCommand e;
    e.origin.kind = kind;
    e.origin.urls = std::move(urls);
    e.windows = std::move(windows);
    e.webviews = std::move(webviews);
    return e;
}

AccessTable table() {
    AccessTable t;
    // One shared entry, local pages in the window named exactly main, is used for five keys.
    const auto local_main = entry(Origin::Kind::Local, {"main"});
    for (const char* key : {"plugin:event|listen", "plugin:tray|new", "plugin:dialog|message",
                            "tolvane_fs_read_file", "plugin:window|title"})
        t.allowed[key] = {local_main};
    // A window pattern: aux-1 matches it, main does not.
    t.allowed["plugin:app|version"] = {entry(Origin::Kind::Local, {"aux-*"})};
    // No window is listed, only a web view; the cases show that the call passes from any window
    // when the web view is panel.
    t.allowed["plugin:webview|webview_size"] = {entry(Origin::Kind::Local, {}, {"panel"})};
    // Admits remote pages whose address matches the pattern; the cases show that a local page is
    // not covered by this Remote entry.
    t.allowed["plugin:path|join"] = {
        entry(Origin::Kind::Remote, {"main"}, {}, {"https://partner.test*"})};
    // This pattern matches main as well, yet the denial below still refuses the call.
    t.allowed["plugin:window|title"].push_back(entry(Origin::Kind::Local, {"m*"}));
    t.denied["plugin:window|title"] = {};  // a denial wins whatever else matches
    // tolvane_denied has no allow entry, so from a local page it would pass as an unlisted
    // application command; this denial for local main refuses it.
    t.denied["tolvane_denied"] = {local_main};
    return t;
}

// Keys of the form plugin:<name>|<command> route to a plug-in, split at the colon and the bar; any
// other key is an application command kept whole. Every refusal reads "Command <key> not allowed
// by ACL", whatever the reason.
TEST(CasementAccessTest, DecisionsAndRefusalTexts) {
    // The three pages: the app's own origin, a foreign one, and one that matches the table's
    // remote URL pattern.
    const PageOrigin local{true, "https://app.tolvane.test"};
    const PageOrigin remote{false, "https://evil.test"};
    const PageOrigin partner{false, "https://partner.test"};
    struct Case {
        const char* key;
        const char* window;
        const char* webview;
        PageOrigin origin;
        const char* refusal;  // nullptr: proceeds
        const char* plugin;   // for a plug-in route
        const char* command;
    };
    // Keys are matched with case. plugin:Event|listen finds no entry and is refused, while
    // Tolvane_fs_read_file, being unlisted, passes from a local page; mainx does not match the
    // window name main.
    const Case cases[] = {
        {"plugin:event|listen", "main", "main", local, nullptr, "event", "listen"},
        {"plugin:event|listen", "other", "other", local,
         "Command plugin:event|listen not allowed by ACL", nullptr, nullptr},
        {"plugin:event|listen", "main", "main", remote,
         "Command plugin:event|listen not allowed by ACL", nullptr, nullptr},
        {"plugin:event|listen", "mainx", "mainx", local,
         "Command plugin:event|listen not allowed by ACL", nullptr, nullptr},
        // Listed commands reach their plug-in, registered or not: the dispatcher answers
        // "plugin tray not found" itself.
        {"plugin:tray|new", "main", "main", local, nullptr, "tray", "new"},
        {"plugin:fs|read_file", "main", "main", local,
         "Command plugin:fs|read_file not allowed by ACL", nullptr, nullptr},
        {"plugin:dialog|confirm", "main", "main", local,
         "Command plugin:dialog|confirm not allowed by ACL", nullptr, nullptr},
        {"plugin:Event|listen", "main", "main", local,
         "Command plugin:Event|listen not allowed by ACL", nullptr, nullptr},
        {"plugin:window|title", "main", "main", local,
         "Command plugin:window|title not allowed by ACL", nullptr, nullptr},
        // Window globs, web-view patterns, remote URL patterns.
        {"plugin:app|version", "aux-1", "aux-1", local, nullptr, "app", "version"},
        {"plugin:app|version", "main", "main", local,
         "Command plugin:app|version not allowed by ACL", nullptr, nullptr},
        {"plugin:webview|webview_size", "any", "panel", local, nullptr, "webview", "webview_size"},
        {"plugin:path|join", "main", "main", partner, nullptr, "path", "join"},
        {"plugin:path|join", "main", "main", local, "Command plugin:path|join not allowed by ACL",
         nullptr, nullptr},
        {"plugin:path|join", "main", "main", remote, "Command plugin:path|join not allowed by ACL",
         nullptr, nullptr},
        // The bridge's channel command needs no entry.
        {"plugin:__CHANNEL__|fetch", "any", "any", remote, nullptr, "__CHANNEL__", "fetch"},
        {"plugin:__CHANNEL__|other", "main", "main", local,
         "Command plugin:__CHANNEL__|other not allowed by ACL", nullptr, nullptr},
        // Application commands: listed ones need their entry; unlisted ones pass from a local
        // page only; a denied one never passes.
        {"tolvane_fs_read_file", "main", "main", local, nullptr, nullptr, "tolvane_fs_read_file"},
        {"tolvane_fs_read_file", "other", "other", local,
         "Command tolvane_fs_read_file not allowed by ACL", nullptr, nullptr},
        {"tolvane_fs_read_file", "main", "main", remote,
         "Command tolvane_fs_read_file not allowed by ACL", nullptr, nullptr},
        {"tolvane_fs_reed_file", "other", "other", local, nullptr, nullptr, "tolvane_fs_reed_file"},
        {"Tolvane_fs_read_file", "main", "main", local, nullptr, nullptr, "Tolvane_fs_read_file"},
        {"tolvane_fs_reed_file", "main", "main", remote,
         "Command tolvane_fs_reed_file not allowed by ACL", nullptr, nullptr},
        {"tolvane_denied", "main", "main", local, "Command tolvane_denied not allowed by ACL",
         nullptr, nullptr},
    };
    const auto t = table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto decision = decide_call(t, c.key, c.window, c.webview, c.origin);
        // A refusal must carry the exact text; a granted call is checked for its route instead.
        if (c.refusal) {
            ASSERT_FALSE(decision.has_value());
            EXPECT_EQ(decision.error(), c.refusal);
            continue;
        }
        // The streamed error shows why a call that should have passed was refused.
        ASSERT_TRUE(decision.has_value()) << decision.error();
        EXPECT_EQ(decision->command, c.command);
        // For plug-in keys the two parts come from the key itself: plugin:webview|webview_size
        // must yield the plugin webview and the command webview_size.
        if (c.plugin) {
            EXPECT_EQ(decision->target, Route::Target::Plugin);
            EXPECT_EQ(decision->plugin, c.plugin);
        } else {
            EXPECT_EQ(decision->target, Route::Target::Application);
        }
    }
}

// The granted decision lists every entry that matched, in table order. Entries 1 and 3 match
// window main, 3 through the * glob; entry 2 names another window and is left out.
TEST(CasementAccessTest, GrantedCallsCarryTheMatchingEntries) {
    AccessTable t;
    auto first = entry(Origin::Kind::Local, {"main"});
    first.scope_id = 1;
    auto second = entry(Origin::Kind::Local, {"other"});
    second.scope_id = 2;
    auto third = entry(Origin::Kind::Local, {"*"});
    third.scope_id = 3;
    t.allowed["plugin:fs|read"] = {first, second, third};
    const auto decision =
        decide_call(t, "plugin:fs|read", "main", "main", PageOrigin{true, "https://a/"});
    ASSERT_TRUE(decision.has_value());
    ASSERT_EQ(decision->acl.size(), 2u);
    EXPECT_EQ(decision->acl[0]->scope_id, 1u);
    EXPECT_EQ(decision->acl[1]->scope_id, 3u);
}

// A plug-in key with no bar gives its whole rest as the plugin name and an empty command; an empty
// page address does not stop a local page from passing.
TEST(CasementAccessTest, KeyWithoutCommandPart) {
    AccessTable t;
    t.allowed["plugin:odd"] = {entry(Origin::Kind::Local, {"main"})};
    const auto decision = decide_call(t, "plugin:odd", "main", "main", PageOrigin{true, ""});
    ASSERT_TRUE(decision.has_value());
    EXPECT_EQ(decision->plugin, "odd");
    EXPECT_EQ(decision->command, "");
}

}  // namespace
}  // namespace casement::access
