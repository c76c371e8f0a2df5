// The browser binding with a real page: WebKit's web process runs the renderer page API, and every
// process message the page sends reaches the real CVBindingBrowser, as in the program. Pages report
// results through call_method("result", key, value), answered by a test binding.
#include <gtest/gtest.h>

#include <string>

#include "binding_page_host.h"
#include "full_unwind.h"

// Page script runs in WebKit's web process; JavaScriptCore's lasting state in this process, made
// when the first view is built, never holds code of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }

namespace {

namespace ui = com::corvelant::client::ui;

const char kIndex[] = R"(<!DOCTYPE html><title>index</title><script src="/cvclient.js"></script>
<script>
function res(k, v) { CVClient.call_method('result', k, String(v)); }
function reply(key, call) {
  call.then(function (r) { res(key, JSON.stringify(r)); }, function (e) { res(key, 'rejected ' + e); });
}
function echo(key, text) {
  CVClient.requestSendChannelTextMsg(1, text, '5').then(function (r) { res(key, r.join('|')); },
                                                          function (e) { res(key, 'rejected ' + e); });
}
CVClient.on('testEvent', function (payload) { res('event', payload.value); });
</script>
<iframe src="/frame.html"></iframe><script>res('loaded', 1);</script>)";
const char kFrame[] = R"(<!DOCTYPE html><title>frame</title>)";

// Stands in for a family body: the echo answers (0, "handler|text|channel").
class TestFamily {
public:
    void echo(ui::uint64 handler, ui::string text, ui::string channel, ui::Callback<ui::uint32, ui::string> reply) {
        reply.invoke(0, std::to_string(handler) + "|" + text + "|" + channel);
    }
};

// The real voice library and the program's stand-in back ends, on an empty settings file.
class PageCallTest : public binding_page::BindingPageHost {
protected:
    void Prepare() override {
        binding->registerBinding("requestSendChannelTextMsg",
                                 ui::makeBinding<TestFamily>("requestSendChannelTextMsg", &TestFamily::echo, &family));
        Serve("/index.html", kIndex);
        Serve("/frame.html", kFrame);
    }

    TestFamily family;
};

TEST_F(PageCallTest, TheBaseFunctionsAnswerFromTheRealVoiceLibrary) {
    Execute("reply('handlers', CVClient.getServerConnectionHandlerList());"
            "reply('server', CVClient.requestSendServerTextMsg(5, 'x'));"
            "reply('update', CVClient.getUpdateState().then(function (r) { return r[0].phase; }));");
    EXPECT_EQ(Result("handlers"), "[0,[]]");
    EXPECT_EQ(Result("server"), R"([1799,""])");  // no handler 5
    EXPECT_EQ(Result("update"), R"("disabled")");
}

TEST_F(PageCallTest, ACallIsAnsweredWithItsArgumentsAndEventsReachListeners) {
    Execute("echo('echo', 'hello page');");
    EXPECT_EQ(Result("echo"), "0|1|hello page|5");

    ui::PropertyMap payload = {{"value", "from the browser"}};
    binding->emit_event("testEvent", std::move(payload));
    EXPECT_EQ(Result("event"), "from the browser");
}

// A body that throws, as a family's default body does.
class ThrowingFamily {
public:
    void fail(ui::vector<ui::string>, ui::Callback<bool>) { throw std::logic_error(ui::kNotImplemented); }
};

TEST_F(PageCallTest, AThrowingBodyIsLoggedAndTheNextCallAnswers) {
    ThrowingFamily thrower;
    binding->registerBinding("prerequest_contact_avatars",
                             ui::makeBinding<ThrowingFamily>("prerequest_contact_avatars", &ThrowingFamily::fail, &thrower));
    Execute("CVClient.prerequest_contact_avatars([]).catch(function () {}); echo('after', 'next');");
    EXPECT_EQ(Result("after"), "0|1|next|5");
    EXPECT_TRUE(log.contains("[error] page call prerequest_contact_avatars failed: The method or operation is not implemented."));
}

TEST_F(PageCallTest, ACallFromAFrameIsDroppedAndLoggedAndTheMainFrameIsAnswered) {
    ASSERT_TRUE(RunUntil([&] { return binding->counters().wrong_sender >= 1; }));
    EXPECT_TRUE(log.contains("did not come from the main frame of the program's page"));
    Execute("echo('main', 'main frame');");
    EXPECT_EQ(Result("main"), "0|1|main frame|5");
}

}  // namespace
