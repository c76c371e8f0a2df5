// The Messenger family with the browser threads running and this test's thread as the UI thread:
// page calls reach the messenger, records come back to the page only for events and "js_" return
// ids, every record reaches the native listeners (the whisper contact lists), order is kept, and
// records are dropped once nobody may get them.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../binding_test_support.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "task_runtime.h"
#include "web_api.pb.h"

namespace {

namespace web = com::corvelant::messenger::web;
using binding_test::page_call;
using binding_test::ui::CVBindingBrowser;
namespace ui = binding_test::ui;

struct PageCall {
    std::string name, params, return_id;
    // Lets EXPECT_EQ compare whole vectors of calls, all three strings of each in order.
    bool operator==(const PageCall&) const = default;
};

// Records the page calls it gets; the test answers through the record handler.
class MessengerDouble final : public ui::Messenger {
public:
    // Writes into the fixture's vector rather than its own, so a test can read the calls although
    // the binding owns the messenger.
    explicit MessengerDouble(std::vector<PageCall>& calls) : calls_(calls) {}
    void init(const Messenger_Config&, ui::sync::Sync&) override {}
    // Appends without a lock, so a test must let drain_binding finish before it reads the calls.
    void call_method(const std::string& name, const std::string& params, const std::string& return_id) override {
        calls_.push_back({name, params, return_id});
    }

private:
    std::vector<PageCall>& calls_;
};

// Completes every avatar request twice, as a faulty account part might; nothing else is asked of it.
class TwiceAnsweringAccount final : public ui::AccountPart {
public:
    using string = ui::string;
    template <class... R>
    using Reply = ui::GlueReply<R...>;
    void prerequest_contacts_avatars(const std::vector<std::string>& ids, Reply<bool> done) override {
        requested = ids;
        // The two answers differ on purpose: the value that reaches the page tells which one got
        // through, and the number of replies tells whether the other was dropped.
        done(true);
        done(false);
    }
    void login(const string&, const string&, Reply<ui::uint32, const string&>) override {}
    void create_account(const string&, const string&, const string&, Reply<ui::uint32>) override {}
    void change_password(const string&, const string&, Reply<ui::uint32, ui::uint32>) override {}
    void change_username(const string&, const string&, Reply<ui::uint32>) override {}
    void request_own_mycv_avatar(Reply<ui::vector<ui::PropertyMap>>) override {}
    void request_contact_mycv_avatar(const string&, Reply<ui::vector<ui::PropertyMap>>) override {}
    void request_avatar_with_cv_server_client_property(const string&, Reply<ui::vector<ui::PropertyMap>>) override {}
    void upload_own_mycv_avatar(const string&, Reply<ui::uint32>) override {}
    void request_avatar_delete(Reply<ui::uint32>) override {}
    void report_avatar(const string&, const ui::vector<string>&) override {}
    void password_quality(const string&, Reply<ui::uint32>) override {}
    void username(Reply<string>) override {}
    void email(Reply<string>) override {}
    void account_id(Reply<string>) override {}
    ui::vector<string> permissions() override { return {}; }
    void logout(Reply<ui::uint32>) override {}
    void use_backup_key(const string&, Reply<ui::uint32>) override {}
    void start_item_fallback(Reply<ui::uint32, string>) override {}
    void request_new_backup_key(const string&, Reply<ui::uint32, string>) override {}
    void account_manager_state(Reply<ui::uint32>) override {}
    void stored_backup_key(Reply<string>) override {}
    void delete_stored_backup_key() override {}
    std::vector<std::string> requested;
};

// Builds the payload of a contact list answer: one identity, "me", with the given contacts in
// their order, serialized as protobuf and then base64 encoded. An empty vector gives an identity
// without contacts.
std::string contact_list_payload(const std::vector<std::string>& contacts) {
    web::GetContactListForIdentityReturn answer;
    auto* list = answer.add_identity_contacts();
    list->mutable_identity()->mutable_identity_id()->set_identity("me");
    for (const auto& id : contacts) {
        auto* contact = list->add_contacts()->mutable_identity();
        contact->mutable_identity_id()->set_identity(id);
        contact->mutable_identity_id()->set_datacenter("dc1");
    }
    // Kept in a named string because the encoder reads through a pointer into it.
    const std::string bytes = answer.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class MessengerFamilyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threads must run before Build, which waits for the handler thread's first task.
        cef_internal::StartBrowserThreads();
        // The virtual call picks the derived fixture's answer here because SetUp runs after
        // construction; from the base constructor it would not.
        Build(WithMessenger());
    }
    void TearDown() override {
        // A page call still on the handler thread holds a reference: the last one must be ours, so
        // that the binding goes here and not on that thread while the process ends.
        if (binding) binding_test::drain_binding(*binding);
        if (binding) binding->removeBrowser(browser);
        binding = nullptr;
        cef_internal::StopBrowserThreads();
    }

    virtual bool WithMessenger() const { return true; }
    void Build(bool with_messenger) {
        ui::BindingSetup setup = fakes.setup();
        if (with_messenger) {
            // Captures the fixture, which outlives the binding. Keeping the record handler lets a
            // test play the messenger and send records whenever it likes.
            setup.backends.create_messenger = [this](ui::MessengerRecordHandler records, const ui::BindingFolders&) {
                records_ = std::move(records);
                return std::unique_ptr<ui::Messenger>(new MessengerDouble(calls));
            };
        } else {
            // No factory means no messenger: records_ stays unset, so tests of this kind must not
            // call it.
            setup.backends.create_messenger = nullptr;
        }
        binding = new CVBindingBrowser(std::move(setup));
        // Without this wait a test could use records_ before the factory has stored it.
        binding_test::drain_binding(*binding);  // the engine's and the messenger's start, the handler thread's first task
        auto account = std::make_unique<TwiceAnsweringAccount>();
        // The raw pointer is taken before the move, since the binding owns the account afterwards.
        // It is good only as long as the binding keeps that account.
        sync = account.get();
        binding->accountGlue().account = std::move(account);
        binding->addBrowser(browser);
    }

    // Pumps the UI loop until `done` holds; the limit only bounds a hang.
    bool RunUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The condition is tested before the clock, so one that already holds succeeds without
        // running the loop at all.
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            // FALSE makes the iteration return at once when nothing is ready, so the time limit is
            // still checked. The short sleep comes only after an idle pass and keeps the wait from
            // spinning.
            if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Runs every UI task posted so far.
    void FlushUi() {
        bool ran = false;
        // A marker queued behind the tasks already posted: once it has run, so have they. It
        // writes to a local, which stays valid because the wait below does not return before the
        // marker has run or the limit has passed.
        CefPostTask(TID_UI, [&ran] { ran = true; });
        ASSERT_TRUE(RunUntil([&] { return ran; }));
    }
    // The messenger's worker: a thread that is not the UI thread.
    void FromWorker(const std::function<void()>& deliver) {
        std::thread worker(deliver);
        // Joining means the records have been handed over on return. Their UI tasks may still be
        // queued, as this thread pumps the loop only in RunUntil.
        worker.join();
    }
    // Copies the strings of each event message sent to the page, in sending order. Replies to
    // single calls go out under another message name and are left out.
    std::vector<std::vector<std::string>> PageEvents() {
        std::vector<std::vector<std::string>> out;
        for (const auto& sent : frame->sent()) {
            if (sent.name != "cvclient_event") continue;
            std::vector<std::string> strings;
            for (std::size_t i = 0; i < sent.arguments->GetSize(); ++i)
                strings.push_back(sent.arguments->GetString(i).ToString());
            out.push_back(strings);
        }
        return out;
    }

    binding_test::FakeBackends fakes;
    std::vector<PageCall> calls;
    ui::MessengerRecordHandler records_;
    TwiceAnsweringAccount* sync = nullptr;
    CefRefPtr<cv_testing::RecordingFrame> frame{new cv_testing::RecordingFrame(binding_test::kHomePage, true)};
    // Takes the frame as its argument, so frame has to be declared before it.
    CefRefPtr<cv_testing::RecordingBrowser> browser{new cv_testing::RecordingBrowser(1, frame)};
    // Declared last so that, should it still be set when the fixture is destroyed, it goes before
    // the frame, the browser and the vector the messenger writes to.
    CefRefPtr<CVBindingBrowser> binding;
};

TEST_F(MessengerFamilyTest, PageCallsReachTheMessengerWithTheirThreeStrings) {
    // The explicit length of 5 keeps the text whole: a, NUL, double quote, single quote, b. Built
    // from the literal alone, the string would end at the NUL and hold just the a.
    const std::string nul_and_quotes("a\0\"'b", 5);
    binding->onProcessMessageReceived(browser, frame, PID_RENDERER, page_call("CVClient.call_method", [&](CefListValue& l) {
        l.SetString(0, "send_message");
        l.SetString(1, nul_and_quotes);
        l.SetString(2, "js_1");
    }));
    // The messenger is called on the handler thread, so the vector is complete, and free to read,
    // only after this.
    binding_test::drain_binding(*binding);
    EXPECT_EQ(calls, (std::vector<PageCall>{{"send_message", nul_and_quotes, "js_1"}}));
}

TEST_F(MessengerFamilyTest, RecordsReachThePageOnlyForEventsAndJsReturnIdsAndAlwaysTheListeners) {
    std::vector<std::string> heard;
    // Stays registered through all the cases, which is why heard is cleared before each one.
    binding->messengerCallbacks().add_listener("ui_loaded", [&](ui::PropertyMap map) {
        heard.push_back(std::get<std::string>(map.at("error").storage()));
    });
    struct Case {
        const char* return_id;
        bool to_page;
    };
    // The rule is an exact, case-sensitive prefix or an empty id. "js_" passes with nothing after
    // it, while "js" lacks the underscore, "xjs_1" has the prefix in the wrong place and "JS_1"
    // has the wrong case.
    const Case cases[] = {
        {"js_17", true}, {"", true}, {"js_", true}, {"a17", false}, {"xjs_1", false}, {"JS_1", false}, {"js", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.return_id);
        frame->clear();
        heard.clear();
        FromWorker([&] { records_("err", "ui_loaded", c.return_id, "cGF5"); });
        FlushUi();
        const auto events = PageEvents();
        if (c.to_page) {
            ASSERT_EQ(events.size(), 1u);
            // The page gets a fixed first string, then the error, the method name, the return id
            // and the payload, each exactly as the messenger gave it.
            EXPECT_EQ(events[0], (std::vector<std::string>{"handle_callback", "err", "ui_loaded", c.return_id, "cGF5"}));
        } else {
            EXPECT_TRUE(events.empty());
        }
        // Checked for both kinds of case: listeners hear the record once, whether or not the page
        // does.
        EXPECT_EQ(heard, std::vector<std::string>{"err"});
    }
}

TEST_F(MessengerFamilyTest, AContactListAnswerGivesEveryConnectionItsContacts) {
    ASSERT_TRUE(binding->addConnection(1));
    ASSERT_TRUE(binding->addConnection(2));
    // The program's own call (no "js_"): only the listeners see it.
    FromWorker([&] { records_("", "get_contact_list_for_identity", "native1", contact_list_payload({"c1", "c2"})); });
    FlushUi();
    EXPECT_TRUE(PageEvents().empty());
    for (std::uint64_t id : {1u, 2u})
        EXPECT_EQ(binding->connection(id)->whisper_receive.contacts(), (std::vector<std::string>{"c1", "c2"})) << id;

    // A payload that is not base64 leaves no contacts; a removal takes one off.
    FromWorker([&] { records_("", "get_contact_list_for_identity", "native2", "not base64!"); });
    FlushUi();
    // The contacts of the earlier answer must be gone, not kept, when the new payload cannot be
    // read.
    EXPECT_TRUE(binding->connection(1)->whisper_receive.contacts().empty());
}

TEST_F(MessengerFamilyTest, RecordsKeepTheirOrderAndStopAfterTheLastPageOrTheClose) {
    FromWorker([&] {
        for (int i = 0; i < 200; ++i) records_("", "on_chat_new_event", "", std::to_string(i));
    });
    // Waits for the full count, so the order check below indexes a complete list.
    ASSERT_TRUE(RunUntil([&] { return PageEvents().size() == 200; }));
    const auto events = PageEvents();
    // Index 4 is the payload, after the fixed string, error, name and return id. It carries the
    // loop number, so a swapped or lost record shows up at its place.
    for (int i = 0; i < 200; ++i) EXPECT_EQ(events[i].at(4), std::to_string(i));

    // Posted but not yet run when the records close: dropped.
    frame->clear();
    FromWorker([&] { records_("", "on_login", "", "late"); });
    // Runs before this thread pumps the loop again, so the record's task is still waiting in the
    // queue when the close happens.
    binding->closeMessengerRecords();
    FlushUi();
    EXPECT_TRUE(PageEvents().empty());
}

TEST_F(MessengerFamilyTest, NoRecordIsPostedOnceTheLastPageHasClosed) {
    binding->removeBrowser(browser);
    frame->clear();
    int heard = 0;
    // Listening as well as watching the page matters here: with no page left, even the native
    // listeners must hear nothing.
    binding->messengerCallbacks().add_listener("on_login", [&](ui::PropertyMap) { ++heard; });
    FromWorker([&] { records_("", "on_login", "", ""); });
    FlushUi();
    EXPECT_EQ(heard, 0);
}

class NoMessengerFamilyTest : public MessengerFamilyTest {
protected:
    bool WithMessenger() const override { return false; }
};

TEST_F(NoMessengerFamilyTest, ACallIsAnsweredNotInitialised) {
    binding->onProcessMessageReceived(browser, frame, PID_RENDERER, page_call("CVClient.call_method", [](CefListValue& l) {
        l.SetString(0, "ui_loaded");
        l.SetString(1, "");
        l.SetString(2, "js_9");
    }));
    // The answer is waited for by its effect, pumping the UI loop until it has reached the frame.
    ASSERT_TRUE(RunUntil([&] { return PageEvents().size() == 1; }));
    // The refusal has the shape of an ordinary record: the error text, the method and return id of
    // the call, and an empty payload, so the page can match it to its call "js_9".
    EXPECT_EQ(PageEvents()[0], (std::vector<std::string>{"handle_callback", "Not initialised", "ui_loaded", "js_9", ""}));
}

TEST_F(MessengerFamilyTest, AvatarRequestsAreAnsweredOnce) {
    binding->onProcessMessageReceived(browser, frame, PID_RENDERER,
                                      page_call("CVClient.prerequest_contact_avatars", [](CefListValue& l) {
                                          auto ids = CefListValue::Create();
                                          ids->SetString(0, "acc-1");
                                          ids->SetString(1, "acc-2");
                                          l.SetList(0, ids);
                                          // The number the page gives to recognize the reply by;
                                          // it must come back unchanged.
                                          l.SetInt(1, 41);
                                      }));
    binding_test::drain_binding(*binding);
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->requested, (std::vector<std::string>{"acc-1", "acc-2"}));
    std::vector<cv_testing::SentMessage> replies;
    for (const auto& sent : frame->sent())
        if (sent.name == "cvclient_callback") replies.push_back(sent);
    // One reply although the account answered twice. The true in slot 2 shows that the first
    // answer was the one sent and the later false was dropped.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].arguments->GetInt(0), 41);
    EXPECT_TRUE(replies[0].arguments->GetBool(2));
}

}  // namespace
