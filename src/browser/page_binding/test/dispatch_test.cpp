// The page-call gate and dispatcher: prefix, sender, names, argument counts, failures, threads,
// order, and the browser set.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "binding_test_support.h"
#include "page_api/page_function_table.h"

namespace binding_test {
namespace {

using Counter = std::uint64_t ui::PageCallCounters::*;

TEST_F(BindingFixture, GateByNameAndSender) {
    register_echo();
    struct Case {
        const char* what;
        const char* name;
        const char* url;  // null: no frame at all
        bool is_main;
        Counter counter;
    };
    const Case cases[] = {
        {"a page call from the home page", "CVClient.requestSendChannelTextMsg", kHomePage, true,
         &ui::PageCallCounters::dispatched},
        {"the home origin itself", "CVClient.requestSendChannelTextMsg", "cvui://default", true,
         &ui::PageCallCounters::dispatched},
        {"prefix in another case", "cvclient.requestSendChannelTextMsg", kHomePage, true,
         &ui::PageCallCounters::not_page_call},
        {"one character before the prefix", "xCVClient.requestSendChannelTextMsg", kHomePage, true,
         &ui::PageCallCounters::not_page_call},
        {"no dot", "CVClientrequestSendChannelTextMsg", kHomePage, true, &ui::PageCallCounters::not_page_call},
        {"empty page name", "CVClient.", kHomePage, true, &ui::PageCallCounters::unknown_name},
        {"page name in another case", "CVClient.RequestSendChannelTextMsg", kHomePage, true,
         &ui::PageCallCounters::unknown_name},
        {"a longer page name", "CVClient.requestSendChannelTextMsgs", kHomePage, true,
         &ui::PageCallCounters::unknown_name},
        {"a sub-frame of the home page", "CVClient.requestSendChannelTextMsg", kHomePage, false,
         &ui::PageCallCounters::wrong_sender},
        {"a host that extends the home host", "CVClient.requestSendChannelTextMsg", "cvui://default.other/", true,
         &ui::PageCallCounters::wrong_sender},
        {"user information before another host", "CVClient.requestSendChannelTextMsg", "cvui://default@other/",
         true, &ui::PageCallCounters::wrong_sender},
        {"another origin", "CVClient.requestSendChannelTextMsg", "https://example.test/", true,
         &ui::PageCallCounters::wrong_sender},
        {"a frame preview", "CVClient.requestSendChannelTextMsg", "cvif://default/", true,
         &ui::PageCallCounters::wrong_sender},
        {"no frame", "CVClient.requestSendChannelTextMsg", nullptr, true, &ui::PageCallCounters::wrong_sender},
    };
    int callback_id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = binding->counters();
        frame->clear();
        CefRefPtr<RecordingFrame> from = c.url ? CefRefPtr<RecordingFrame>(new RecordingFrame(c.url, c.is_main, 2))
                                               : CefRefPtr<RecordingFrame>();
        binding->onProcessMessageReceived(browser, from, PID_RENDERER,
                                          page_call(c.name, channel_text_arguments(++callback_id, "hi")));
        drain();
        const auto after = binding->counters();
        EXPECT_EQ(after.*c.counter, before.*c.counter + 1);
        const bool answered = c.counter == &ui::PageCallCounters::dispatched;
        const auto sent = from ? from->sent() : std::vector<cv_testing::SentMessage>{};
        ASSERT_EQ(sent.size(), answered ? 1u : 0u);
        if (answered) {
            EXPECT_EQ(sent[0].arguments->GetInt(0), callback_id);
            EXPECT_EQ(sent[0].arguments->GetString(3).ToString(), "1|hi|5");
        }
    }
    EXPECT_TRUE(log.contains("did not come from the main frame"));
    EXPECT_TRUE(log.contains("message cvclient.requestSendChannelTextMsg dropped: it is not a page call"));
    EXPECT_TRUE(log.contains("page call RequestSendChannelTextMsg dropped: no such page function"));
}

TEST_F(BindingFixture, ForeignSendersAreCountedEachButLoggedAtALimitedRate) {
    CefRefPtr<RecordingFrame> sub_frame(new RecordingFrame(kHomePage, /*is_main=*/false, 2));
    for (int i = 0; i < 2500; ++i)
        send(page_call("CVClient.getLogLevel", [](CefListValue& list) { list.SetInt(0, 1); }), sub_frame);
    drain();
    EXPECT_EQ(binding->counters().wrong_sender, 2500u);
    std::size_t logged = 0;
    for (const auto& line : log.lines()) logged += line.find("did not come from the main frame") != std::string::npos;
    EXPECT_EQ(logged, 12u);  // the first ten, the 1000th and the 2000th
    EXPECT_EQ(sub_frame->sent_count(), 0u);
}

// Records what invoke received, and where it ran.
struct RecordingBinding : ui::MessageBindingBase {
    explicit RecordingBinding(ui::CVBindingBrowser& owner) : owner(owner) {}
    void invoke(CefRefPtr<CefFrame> frame, CefProcessId process, CefRefPtr<CefListValue> arguments) override {
        seen_frame = frame.get();
        seen_process = process;
        seen_list = arguments.get();
        on_handler_thread = owner.messageHandlerRunner()->BelongsToCurrentThread();
        order.push_back(arguments->GetInt(0));
    }
    std::size_t parameter_count() const override { return 1; }

    ui::CVBindingBrowser& owner;
    CefFrame* seen_frame = nullptr;
    CefProcessId seen_process = PID_BROWSER;
    CefListValue* seen_list = nullptr;
    bool on_handler_thread = false;
    std::vector<int> order;  // written on the handler thread, read after drain
};

TEST_F(BindingFixture, CallsRunOnTheHandlerThreadFromACopyInArrivalOrder) {
    auto recording = std::make_unique<RecordingBinding>(*binding);
    RecordingBinding& seen = *recording;
    binding->registerBinding("getLogLevel", std::move(recording));

    auto message = page_call("CVClient.getLogLevel", [](CefListValue& list) { list.SetInt(0, 0); });
    send(message);
    drain();
    EXPECT_TRUE(seen.on_handler_thread);
    EXPECT_EQ(seen.seen_frame, frame.get());
    EXPECT_EQ(seen.seen_process, PID_RENDERER);
    EXPECT_NE(seen.seen_list, message->GetArgumentList().get());
    EXPECT_EQ(message->GetArgumentList()->GetSize(), 1u);

    std::vector<int> expected = {0};
    for (int i = 1; i <= 200; ++i) {
        send(page_call("CVClient.getLogLevel", [i](CefListValue& list) { list.SetInt(0, i); }));
        expected.push_back(i);
    }
    drain();
    EXPECT_EQ(seen.order, expected);
}

TEST_F(BindingFixture, ShortListsAreRefusedAndExtraEntriesIgnored) {
    register_echo();
    send(page_call("CVClient.requestSendChannelTextMsg", [](CefListValue& list) {
        list.SetInt(0, 1);
        list.SetString(1, "no callback id");
        list.SetString(2, "5");
    }));
    send(page_call("CVClient.requestSendChannelTextMsg", [](CefListValue& list) {
        channel_text_arguments(7, "extra")(list);
        list.SetInt(4, 99);
        list.SetString(5, "ignored");
    }));
    drain();
    const auto sent = frame->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].arguments->GetInt(0), 7);
    EXPECT_EQ(sent[0].arguments->GetString(3).ToString(), "1|extra|5");
    EXPECT_EQ(binding->counters().short_list, 1u);
    EXPECT_TRUE(log.contains("[error] page call requestSendChannelTextMsg refused: 3 arguments where 4 are needed"));
}

// A body that throws, as a family's default body does.
struct ThrowingFamily {
    void fail(ui::string, ui::string, ui::string) { throw std::logic_error(ui::kNotImplemented); }
};

TEST_F(BindingFixture, AThrowingBodyIsLoggedAndTheNextCallAnswers) {
    register_echo();
    ThrowingFamily thrower;
    binding->registerBinding("call_method", ui::makeBinding<ThrowingFamily>("call_method", &ThrowingFamily::fail, &thrower));
    send(page_call("CVClient.call_method", [](CefListValue& list) {
        list.SetString(0, "a");
        list.SetString(1, "b");
        list.SetString(2, "c");
    }));
    send(page_call("CVClient.requestSendChannelTextMsg", channel_text_arguments(4, "after")));
    drain();
    EXPECT_TRUE(log.contains("[error] page call call_method failed: The method or operation is not implemented."));
    EXPECT_EQ(binding->counters().failed, 1u);
    const auto sent = frame->sent();
    ASSERT_EQ(sent.size(), 1u);  // the failed call answers nothing
    EXPECT_EQ(sent[0].arguments->GetInt(0), 4);
}

TEST_F(BindingFixture, EveryPageNameIsRegisteredWithItsParameterCount) {
    // Only the functions counted below have bodies yet: every other full list reaches its
    // family's default body, and one entry less is refused everywhere.
    const std::size_t base_bodies = 10 + 5 + 33 + 14 + 16 + 18 + 3 + 13 + 6 + 16 + 36 + 1 + 8 + 6 + 2;
    // all ten base functions; spawn, destroy, start, stop and the privilege key; the 33 audio
    // functions; the channel functions but the file list; the client
    // functions but the avatar; the server's variables, queries, channel requests and client move;
    // the file list, the download and the avatar; the thirteen permission functions; group lists,
    // privilege keys and the three whisper functions; the General and Account functions;
    // showFileDialog; the eight hotkey functions; the six identity functions; the two messenger
    // functions (every page function now)
    std::size_t with_parameters = 0;
    for (const auto& row : ui::kPageFunctions) {
        const std::string name = "CVClient." + std::string(row.name);
        const int count = row.parameter_count;
        send(page_call(name, [count](CefListValue& list) { list.SetSize(static_cast<std::size_t>(count)); }));
        if (count > 0) {
            ++with_parameters;
            send(page_call(name, [count](CefListValue& list) { list.SetSize(static_cast<std::size_t>(count - 1)); }));
        }
    }
    drain();
    const auto counters = binding->counters();
    EXPECT_EQ(counters.failed, ui::kPageFunctionCount - base_bodies);
    EXPECT_EQ(counters.dispatched, base_bodies);
    EXPECT_EQ(counters.short_list, with_parameters);
    EXPECT_EQ(counters.unknown_name, 0u);
    EXPECT_FALSE(log.contains("failed: The method or operation is not implemented."));
}

TEST_F(BindingFixture, TheLastRegistrationOfANameWins) {
    register_echo();
    struct Other {
        void answer(ui::uint64, ui::string, ui::string, ui::Callback<ui::uint32, ui::string> reply) {
            reply.invoke(0, "second");
        }
    } other;
    binding->registerBinding("requestSendChannelTextMsg",
                             ui::makeBinding<Other>("requestSendChannelTextMsg", &Other::answer, &other));
    send(page_call("CVClient.requestSendChannelTextMsg", channel_text_arguments(1, "x")));
    drain();
    ASSERT_EQ(frame->sent_count(), 1u);
    EXPECT_EQ(frame->sent()[0].arguments->GetString(3).ToString(), "second");
}

TEST_F(BindingFixture, BrowserSetAndTheNoBrowsersFlag) {
    register_echo();
    binding->addBrowser(browser);  // the same handle again
    EXPECT_EQ(binding->browserCount(), 1u);
    CefRefPtr<RecordingBrowser> stranger(new RecordingBrowser(2, nullptr));
    binding->removeBrowser(stranger);
    EXPECT_EQ(binding->browserCount(), 1u);
    EXPECT_FALSE(binding->noBrowsers());

    binding->removeBrowser(browser);
    EXPECT_TRUE(binding->noBrowsers());
    send(page_call("CVClient.requestSendChannelTextMsg", channel_text_arguments(1, "dropped")));
    drain();
    EXPECT_EQ(binding->counters().no_browsers, 1u);
    EXPECT_EQ(frame->sent_count(), 0u);
    EXPECT_TRUE(log.contains("message CVClient.requestSendChannelTextMsg dropped: no browser is open (1 so far)"));

    // A browser added after the set had emptied is answered again.
    binding->addBrowser(browser);
    EXPECT_FALSE(binding->noBrowsers());
    send(page_call("CVClient.requestSendChannelTextMsg", channel_text_arguments(2, "answered")));
    drain();
    ASSERT_EQ(frame->sent_count(), 1u);
    EXPECT_EQ(frame->sent()[0].arguments->GetInt(0), 2);
}

TEST_F(BindingFixture, PendingReturnCodesAreDroppedUncalled) {
    bool called = false;
    EXPECT_TRUE(binding->returnCodes.add([&called](ui::uint32, ui::string, ui::PropertyMap) { called = true; }, "abcde"));
    binding->dropPendingReturnCodes(browser);
    EXPECT_EQ(binding->returnCodes.size(), 0u);
    EXPECT_FALSE(called);
}

TEST_F(BindingFixture, BrowsersChangeWhileCallsAndEventsRun) {
    register_echo();
    std::atomic<bool> stop{false};
    std::thread events([&] {
        while (!stop) binding->emit_event("tick", std::uint32_t{1});
    });
    for (int i = 0; i < 200; ++i) {
        CefRefPtr<RecordingBrowser> other(new RecordingBrowser(10 + i, new RecordingFrame(kHomePage, true, 10 + i)));
        binding->addBrowser(other);
        send(page_call("CVClient.requestSendChannelTextMsg", channel_text_arguments(i, "x")));
        binding->removeBrowser(other);
    }
    stop = true;
    events.join();
    drain();
    EXPECT_EQ(binding->counters().dispatched, 200u);
}

}  // namespace
}  // namespace binding_test
