// Scripts that the framework runs in pages, run here in a bare JavaScript engine with a stand-in
// for the page: the dialog plug-in's confirm and alert, and the script that delivers an event.
#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

#include "../casement/src/events.hpp"
#include "casement/dialog.hpp"

// The engine keeps some of its own allocations where the leak checker does not look.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace casement::detail {
namespace {

// One engine for the whole test, never torn down: each page is a fresh context in it.
JSCVirtualMachine* engine() {
    static JSCVirtualMachine* vm = jsc_virtual_machine_new();
    return vm;
}

// A fresh engine context whose global object stands for the page's window.
class Page {
  public:
    Page() : context_(jsc_context_new_with_virtual_machine(engine())) {
        run("var window = globalThis;");
    }
    ~Page() { g_object_unref(context_); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Runs `source` and gives its value as JSON text ("undefined" for none); an exception
    // thrown by it fails the test.
    std::string run(const std::string& source) {
        JSCValue* value =
            jsc_context_evaluate(context_, source.c_str(), static_cast<gssize>(source.size()));
        if (JSCException* e = jsc_context_get_exception(context_)) {
            ADD_FAILURE() << jsc_exception_get_message(e) << " in " << source;
            jsc_context_clear_exception(context_);
        }
        std::string out = "undefined";
        if (value && !jsc_value_is_undefined(value)) {
            char* json = jsc_value_to_json(value, 0);
            if (json) out = json;
            g_free(json);
        }
        if (value) g_object_unref(value);
        return out;
    }

  private:
    JSCContext* context_;
};

TEST(CasementPageScriptTest, ConfirmAnswersFalseAtOnceAndStillSendsItsCall) {
    Page page;
    page.run(R"JS(
        var calls = [];
        window.__CASEMENT__ = {invoke: function (command, args) {
            calls.push([command, args]);
            return Promise.reject('Command ' + command + ' not allowed by ACL');
        }};
    )JS");
    page.run(make_dialog_plugin()->page_script());
    // Strictly false, not merely falsy, and not a promise: `if (confirm(...))` must not go ahead.
    EXPECT_EQ(page.run("var answer = confirm('Delete?'); [answer === false, typeof answer]"),
              R"([true,"boolean"])");
    EXPECT_EQ(page.run("confirm()"), "false");
    EXPECT_EQ(page.run("alert('Hello')"), "undefined");
    EXPECT_EQ(page.run("JSON.stringify(calls)"),
              R"("[[\"plugin:dialog|confirm\",{\"message\":\"Delete?\"}],)"
              R"([\"plugin:dialog|confirm\",{\"message\":\"\"}],)"
              R"([\"plugin:dialog|message\",{\"message\":\"Hello\"}]]")");
}

TEST(CasementPageScriptTest, EventScriptRunsOnlyInADocumentOfItsOrigin) {
    EventHub hub;
    hub.listen("main", "tick", 7);
    const auto scripts = hub.delivery_scripts(
        "tick", R"({"relPath":"secret.md"})", std::nullopt,
        [](const std::string&) -> std::optional<std::string> { return "http://127.0.0.1:8080"; });
    ASSERT_EQ(scripts.size(), 1u);
    struct Case {
        const char* protocol;
        const char* host;
        bool delivered;
    };
    // The document may have been replaced between the native check and the script's run.
    const Case cases[] = {
        {"http:", "127.0.0.1:8080", true},  {"http:", "localhost:8080", false},
        {"http:", "127.0.0.1:8081", false}, {"https:", "127.0.0.1:8080", false},
        {"http:", "127.0.0.1", false},      {"http:", "127.0.0.1:8080.evil.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + "//" + c.host);
        Page page;
        page.run(std::string("var location = {protocol: '") + c.protocol + "', host: '" + c.host +
                 "'}; var got = [];"
                 "window.__CASEMENT_INTERNALS__ = {event: function (e, p, t) { got.push([e, p, "
                 "t]); }};");
        page.run(scripts[0].second);
        const std::string expected =
            c.delivered ? R"("[[\"tick\",{\"relPath\":\"secret.md\"},[[1,7]]]]")" : R"("[]")";
        EXPECT_EQ(page.run("JSON.stringify(got)"), expected);
    }
    // A document without the bridge's internals gets nothing either, and nothing throws.
    Page bare;
    bare.run("var location = {protocol: 'http:', host: '127.0.0.1:8080'};");
    EXPECT_EQ(bare.run(scripts[0].second), "undefined");
}

}  // namespace
}  // namespace casement::detail
