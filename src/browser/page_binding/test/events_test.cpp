// Events to every open page, the account-service callbacks and the reply hand-over helpers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "binding_test_support.h"
#include "cv/mycv/my_corvelant.h"
#include "page_binding/reply_helpers.h"

namespace binding_test {
namespace {

TEST_F(BindingFixture, EventPayloadForms) {
    const ui::PropertyMap map = {{"k", std::int32_t{1}}};
    const std::vector<std::string> texts = {"a", "b"};
    const std::vector<ui::PropertyMap> maps = {map, {}};
    const std::uint32_t all_bits = 4294967295u;
    struct Case {
        const char* what;
        std::function<void()> emit;
        std::size_t size;
        std::function<void(const CefListValue&)> check;
    };
    const Case cases[] = {
        {"none", [&] { binding->emit_event("e"); }, 1, [](const CefListValue&) {}},
        {"map by reference", [&] { binding->emit_event("e", map); }, 2,
         [](const CefListValue& l) { EXPECT_EQ(l.GetDictionary(1)->GetInt("k"), 1); }},
        {"map moved in", [&] { binding->emit_event("e", ui::PropertyMap(map)); }, 2,
         [](const CefListValue& l) { EXPECT_EQ(l.GetDictionary(1)->GetInt("k"), 1); }},
        {"texts", [&] { binding->emit_event("e", texts); }, 2,
         [](const CefListValue& l) { EXPECT_EQ(l.GetList(1)->GetString(1).ToString(), "b"); }},
        {"maps", [&] { binding->emit_event("e", maps); }, 2,
         [](const CefListValue& l) { EXPECT_EQ(l.GetList(1)->GetDictionary(1)->GetSize(), 0u); }},
        {"unsigned 32-bit", [&] { binding->emit_event("e", all_bits); }, 2,
         [](const CefListValue& l) { EXPECT_EQ(l.GetInt(1), -1); }},
        {"positional values", [&] { binding->emit_event("e", std::uint64_t{7}, std::string("t"), true); }, 4,
         [](const CefListValue& l) {
             EXPECT_EQ(l.GetDouble(1), 7.0);
             EXPECT_EQ(l.GetString(2).ToString(), "t");
             EXPECT_TRUE(l.GetBool(3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame->clear();
        c.emit();
        const auto sent = frame->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "cvclient_event");
        EXPECT_EQ(sent[0].target, PID_RENDERER);
        ASSERT_EQ(sent[0].arguments->GetSize(), c.size);
        EXPECT_EQ(sent[0].arguments->GetString(0).ToString(), "e");
        c.check(*sent[0].arguments);
    }
    EXPECT_EQ(map.size(), 1u);  // a map given by reference is copied, not consumed
}

TEST_F(BindingFixture, EventsReachEveryMainFrameAndSkipABrowserWithoutOne) {
    CefRefPtr<RecordingFrame> second_frame(new RecordingFrame(kHomePage, true, 2));
    CefRefPtr<RecordingBrowser> second(new RecordingBrowser(2, second_frame));
    CefRefPtr<RecordingBrowser> closing(new RecordingBrowser(3, nullptr));
    binding->addBrowser(second);
    binding->addBrowser(closing);
    binding->emit_event("both", std::string("x"));
    for (auto* f : {frame.get(), second_frame.get()}) {
        const auto sent = f->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].arguments->GetString(1).ToString(), "x");
    }

    binding->removeBrowser(browser);
    binding->removeBrowser(second);
    binding->removeBrowser(closing);
    binding->emit_event("nobody");
    EXPECT_EQ(frame->sent_count(), 1u);
    EXPECT_EQ(second_frame->sent_count(), 1u);
}

TEST_F(BindingFixture, AccountServiceCallbacksRaiseTheirEvents) {
    auto callbacks = ui::MyCorvelant::init_mycv_ui_callbacks(*binding);
    struct Case {
        std::function<void()> raise;
        std::vector<std::string> names;
        std::function<void(const std::vector<cv_testing::SentMessage>&)> check;
    };
    const auto payload_int = [](int value) {
        return [value](const std::vector<cv_testing::SentMessage>& s) { EXPECT_EQ(s[0].arguments->GetInt(1), value); };
    };
    const auto no_payload = [](const std::vector<cv_testing::SentMessage>& s) {
        for (const auto& m : s) {
            EXPECT_EQ(m.arguments->GetSize(), 1u);
        }
    };
    const Case cases[] = {
        {[&] { callbacks->on_account_status_changed(3); }, {"onAccountStatusChanged", "accountStatusChangedEvent"},
         [&](const auto& s) {
             payload_int(3)(s);
             EXPECT_EQ(s[1].arguments->GetSize(), 1u);
         }},
        {[&] { callbacks->on_new_badge_info(); }, {"onNewBadgeInfoAvailable"}, no_payload},
        {[&] { callbacks->on_identities_changed({}); }, {"identitiesChangedEvent"},
         [](const auto& s) { EXPECT_EQ(s[0].arguments->GetList(1)->GetSize(), 0u); }},
        {[&] { callbacks->on_bookmarks_changed({}); }, {"bookmarksChangedEvent"},
         [](const auto& s) { EXPECT_EQ(s[0].arguments->GetDictionary(1)->GetSize(), 0u); }},
        {[&] { callbacks->on_hotkey_profiles_changed(); }, {"hotkeyProfilesChangedEvent"}, no_payload},
        {[&] { callbacks->on_new_integration_info(); }, {"onNewIntegrationInfoAvailable"}, no_payload},
        {[&] { callbacks->on_sync_ui_status(ui::Sync_Ui_State::invalid_password); }, {"onSyncUiStatus"}, payload_int(1)},
        {[&] { callbacks->on_mycv_update(-1); }, {"mycvUpdateEvent"}, payload_int(-1)},
        {[&] { callbacks->on_sync_deactivated(); }, {"syncDeactivatedEvent"}, no_payload},
        {[&] { callbacks->on_avatars_prerequested_partially({"id1", "id2"}); }, {"avatarsPrerequestedPartially"},
         [](const auto& s) {
             auto ids = s[0].arguments->GetList(1);
             ASSERT_EQ(ids->GetSize(), 2u);
             EXPECT_EQ(ids->GetString(0).ToString(), "id1");
             EXPECT_EQ(ids->GetString(1).ToString(), "id2");
         }},
        {[&] { callbacks->on_items_not_saved("the last change could not be saved: disk full"); }, {"items_not_saved"},
         [](const auto& s) {
             EXPECT_EQ(s[0].arguments->GetString(1).ToString(), "the last change could not be saved: disk full");
         }},
        {[&] { callbacks->on_items_not_saved(""); }, {"items_saved"}, no_payload},
        {[&] { callbacks->on_recovery_key_not_saved("the recovery key file could not be written"); },
         {"recovery_key_not_saved"},
         [](const auto& s) {
             EXPECT_EQ(s[0].arguments->GetString(1).ToString(), "the recovery key file could not be written");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names[0]);
        frame->clear();
        c.raise();
        const auto sent = frame->sent();
        ASSERT_EQ(sent.size(), c.names.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].arguments->GetString(0).ToString(), c.names[i]);
        c.check(sent);
    }
}

struct Glue {
    void status(std::function<void(ui::uint32)> done) { kept_status = std::move(done); }
    void text(int leading, std::function<void(ui::string)> done) {
        seen_leading = leading;
        kept_text = std::move(done);
    }
    std::function<void(ui::uint32)> kept_status;
    std::function<void(ui::string)> kept_text;
    int seen_leading = 0;
};

TEST_F(BindingFixture, CallOrFallbackHandsTheReplyOnOrAnswersAtOnce) {
    const auto fallback = ui::wrap_callback<ui::Callback<ui::uint32>>(0u);
    ui::call_or_fallback<Glue>(nullptr, &Glue::status, fallback, ui::Callback<ui::uint32>(frame, PID_RENDERER, 1));
    ASSERT_EQ(frame->sent_count(), 1u);
    EXPECT_EQ(frame->sent()[0].arguments->GetInt(2), 0);

    Glue glue;
    ui::call_or_fallback(&glue, &Glue::status, fallback, ui::Callback<ui::uint32>(frame, PID_RENDERER, 2));
    EXPECT_EQ(frame->sent_count(), 1u);
    glue.kept_status(7);
    ASSERT_EQ(frame->sent_count(), 2u);
    EXPECT_EQ(frame->sent()[1].arguments->GetInt(0), 2);
    EXPECT_EQ(frame->sent()[1].arguments->GetInt(2), 7);

    const auto text_fallback = ui::wrap_callback<ui::Callback<ui::string>>(std::string("none"));
    ui::call_or_fallback(&glue, &Glue::text, 5, text_fallback, ui::Callback<ui::string>(frame, PID_RENDERER, 3));
    EXPECT_EQ(glue.seen_leading, 5);
    glue.kept_text("done");
    ui::call_or_fallback<Glue>(nullptr, &Glue::text, 5, text_fallback, ui::Callback<ui::string>(frame, PID_RENDERER, 4));
    const auto sent = frame->sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].arguments->GetString(2).ToString(), "done");
    EXPECT_EQ(sent[3].arguments->GetString(2).ToString(), "none");
}

}  // namespace
}  // namespace binding_test
