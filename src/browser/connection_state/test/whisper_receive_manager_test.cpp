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

TEST_F(WhisperReceive, AClientNotOnTheListIsLoggedWhenRemoved) {
    ui::WhisperReceiveManager manager(FakeVoiceLib::api(), 1);
    (void)FakeVoiceLib::api().allowWhispersFrom(1, 4);
    manager.remove_client(4);
    EXPECT_FALSE(log.contains("Couldn't remove"));
    manager.remove_client(4);
    EXPECT_TRUE(log.contains("[error] Whisper Receive Manager: Couldn't remove client from whitelist."));
}

}  // namespace
