// The receive modes as the library sees them, and the ignored-whisper decision per mode.
#include <gtest/gtest.h>

#include "captured_app_log.h"
#include "connection_state/server_connection_state.h"
#include "fake_voice_lib.h"
#include "voice_lib/bind_helpers.h"

namespace {

namespace ui = com::corvelant::client::ui;
using cv_testing::FakeVoiceLib;

class WhisperReceive : public ::testing::Test {
protected:
    WhisperReceive() {
        fake.set_initialised(true);
        fake.add_handler(1, 4);
    }
    std::vector<std::string> whisper_calls() const {
        std::vector<std::string> out;
        for (const auto& call : fake.calls())
            if (call.find("Whisper") != std::string::npos) out.push_back(call);
        return out;
    }
    CapturedAppLog log;
    FakeVoiceLib fake;
};

TEST_F(WhisperReceive, ANewConnectionAcceptsEverybodyAndModesEmptyTheAllowList) {
    ui::ServerConnectionState record(FakeVoiceLib::api(), 1);
    EXPECT_EQ(record.whisper_receive.mode(), 2);
    EXPECT_EQ(whisper_calls(), (std::vector<std::string>{"getWhisperAllowList(1)", "allowWhispersFrom(1,0)"}));
    EXPECT_TRUE(record.whisper_receive.add_client(5));  // mode 2: accepted silently

    (void)FakeVoiceLib::api().allowWhispersFrom(1, 9);
    record.whisper_receive.set_mode(1);
    EXPECT_EQ(whisper_calls().back(), "removeFromAllowedWhispersFrom(1,0)");
    EXPECT_TRUE(ui::bind_helpers::get_whisper_allow_list(FakeVoiceLib::api(), 1).empty());
    EXPECT_FALSE(record.whisper_receive.add_client(5));  // reported
    const auto calls = whisper_calls().size();
    record.whisper_receive.set_mode(1);  // the same mode changes nothing
    EXPECT_EQ(whisper_calls().size(), calls);
    record.whisper_receive.set_mode(3);
    EXPECT_FALSE(record.whisper_receive.add_client(5));  // no account id, no contact
}

// A leaving client is taken off the list whether or not it was on it: most never were, and that
// is no failure. Only a removal the library refuses for another reason is logged, in one line.
TEST_F(WhisperReceive, AClientNotOnTheListIsRemovedWithoutALogLine) {
    ui::WhisperReceiveManager manager(FakeVoiceLib::api(), 1);
    (void)FakeVoiceLib::api().allowWhispersFrom(1, 4);
    manager.remove_client(4);
    EXPECT_FALSE(fake.whisper_allowed(1, 4));
    manager.remove_client(4);  // no longer on the list
    manager.remove_client(7);  // never was
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    fake.set_result("removeFromAllowedWhispersFrom", 1);
    manager.remove_client(4);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[warning] Couldn't remove client from whisper whitelist."});
}

}  // namespace

namespace {

// What each mode applies to the library and how an ignored whisper fares: from mode 2 (a new
// connection) to each mode, with client 9 on the allow-list before and client 5 a contact.
TEST_F(WhisperReceive, EachModeAppliesItsFlagAndDecidesIgnoredWhispers) {
    struct Case {
        int mode;
        const char* flag_call;  // empty: no call for the flag
        bool contact_accepted, stranger_accepted;
    };
    const Case cases[] = {
        {0, "allowWhispersFrom(1,0)", false, false},
        {1, "removeFromAllowedWhispersFrom(1,0)", false, false},
        {3, "removeFromAllowedWhispersFrom(1,0)", true, false},
        {7, "", false, false},
    };
    fake.set_client_variable(1, 5, 61, "contact");
    fake.set_client_variable(1, 6, 61, "stranger");
    for (const Case& c : cases) {
        ui::WhisperReceiveManager manager(FakeVoiceLib::api(), 1);
        manager.set_mode(2);
        ui::PropertyMap contacts;
        ui::PropertyMap contact;
        contact["identity_id"] = ui::VariantType::from_string("contact");
        contacts["contacts"] = ui::VariantType(std::vector<ui::PropertyMap>{contact});
        manager.set_contacts(contacts);
        (void)FakeVoiceLib::api().allowWhispersFrom(1, 9);
        const std::size_t before = whisper_calls().size();
        manager.set_mode(c.mode);
        const auto calls = whisper_calls();
        std::vector<std::string> made(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
        std::vector<std::string> expected = {"getWhisperAllowList(1)", "removeFromAllowedWhispersFrom(1,9)"};
        if (*c.flag_call) expected.push_back(c.flag_call);
        EXPECT_EQ(made, expected) << c.mode;
        EXPECT_EQ(manager.mode(), c.mode);
        EXPECT_EQ(manager.add_client(5), c.contact_accepted) << c.mode;
        EXPECT_EQ(manager.add_client(6), c.stranger_accepted) << c.mode;
        EXPECT_EQ(fake.whisper_allowed(1, 5), c.contact_accepted) << c.mode;
        (void)FakeVoiceLib::api().removeFromAllowedWhispersFrom(1, 5);
    }
}

}  // namespace
