// The flat API's whisper lists, client-variable requests and the functions that hand the call to
// an operation of the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

#include "chanclients/vector3d.h"
#include "connected_library.h"

namespace {
// Starts at the real time: the handshake compares it with the server's clock.
std::atomic<int64_t> g_now{0};
int64_t fakeClock() { return g_now.load(); }

// `n` ids counting from 1, ended by 0.
template <typename Id>
std::vector<Id> ids(size_t n) {
    std::vector<Id> out;
    for (size_t i = 1; i <= n; ++i) out.push_back(static_cast<Id>(i));
    out.push_back(0);
    return out;
}

class ApiClientOps : public ConnectedLibrary {
protected:
    void SetUp() override {
        g_now = static_cast<int64_t>(std::time(nullptr));
        ClientLibPrivate::setUnixClock(&fakeClock);
        ConnectedLibrary::SetUp();
    }
    void TearDown() override {
        ConnectedLibrary::TearDown();
        ClientLibPrivate::setUnixClock(nullptr);
    }
};

TEST_F(ApiClientOps, WhisperListOfAnotherClientHoldsUpTo255OfEachKind) {
    const std::vector<uint64_t> channels255 = ids<uint64_t>(255), channels256 = ids<uint64_t>(256);
    const std::vector<uint16_t> clients255 = ids<uint16_t>(255), clients256 = ids<uint16_t>(256);
    size_t before = sent().size();
    EXPECT_EQ(cv3client_requestClientSetWhisperList(m_id, 5, channels256.data(), nullptr, nullptr), 1541u);
    EXPECT_EQ(cv3client_requestClientSetWhisperList(m_id, 5, nullptr, clients256.data(), nullptr), 1541u);
    EXPECT_TRUE(sentSince(before).empty());
    ASSERT_EQ(cv3client_requestClientSetWhisperList(m_id, 5, channels255.data(), clients255.data(), nullptr), 0u);
    const auto now = sentSince(before);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now[0].lowPriority);
    EXPECT_EQ(now[0].text.rfind("setwhisperlist clid=5 cidc=255 clidc=255 id=1|id=2|", 0), 0u);
    EXPECT_EQ(std::count(now[0].text.begin(), now[0].text.end(), '|'), 509);
}

TEST_F(ApiClientOps, OwnWhisperTargetsHoldUpTo64AndSendNothing) {
    using Peer = ServerConnectionHandlerCommandPeer;
    const size_t before = sent().size();
    const std::vector<uint64_t> channels64 = ids<uint64_t>(64), channels65 = ids<uint64_t>(65);
    const std::vector<uint16_t> clients65 = ids<uint16_t>(65), empty16 = {0};
    const std::vector<uint64_t> empty64 = {0};
    ASSERT_EQ(cv3client_requestClientSetWhisperList(m_id, 7, channels64.data(), nullptr, "unused"), 0u);
    auto targets = Peer::pending(*handler());
    EXPECT_EQ(targets.talkTarget, 1);
    EXPECT_EQ(targets.channels.size(), 64u);
    EXPECT_TRUE(targets.clients.empty());
    EXPECT_EQ(cv3client_requestClientSetWhisperList(m_id, 0, channels65.data(), nullptr, nullptr), 1541u);
    EXPECT_EQ(cv3client_requestClientSetWhisperList(m_id, 0, nullptr, clients65.data(), nullptr), 1541u);
    EXPECT_EQ(Peer::pending(*handler()).channels.size(), 64u);  // a refused list changes nothing
    // Two null lists switch whispering off; two empty lists switch it on without a target.
    ASSERT_EQ(cv3client_requestClientSetWhisperList(m_id, 0, nullptr, nullptr, nullptr), 0u);
    targets = Peer::pending(*handler());
    EXPECT_EQ(targets.talkTarget, 0);
    ASSERT_EQ(cv3client_requestClientSetWhisperList(m_id, 7, empty64.data(), empty16.data(), nullptr), 0u);
    targets = Peer::pending(*handler());
    EXPECT_EQ(targets.talkTarget, 1);
    EXPECT_TRUE(targets.channels.empty());
    EXPECT_TRUE(targets.clients.empty());
    EXPECT_TRUE(sentSince(before).empty());
}

TEST_F(ApiClientOps, ClientVariablesAtMostOncePerSecondPerClient) {
    const size_t before = sent().size();
    EXPECT_EQ(cv3client_requestClientVariables(m_id, 7, nullptr), 0u);
    EXPECT_EQ(cv3client_requestClientVariables(m_id, 7, nullptr), 1796u);
    g_now += 1;
    EXPECT_EQ(cv3client_requestClientVariables(m_id, 7, "v"), 0u);
    // The mark comes before the send: a refused send still holds back the next request.
    g_now += 1;
    EXPECT_EQ(cv3client_requestClientVariables(m_id, 7, "__bad"), 1538u);
    EXPECT_EQ(cv3client_requestClientVariables(m_id, 7, nullptr), 1796u);
    const auto now = sentSince(before);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].text, "clientgetvariables clid=7");
    EXPECT_EQ(now[1].text, "clientgetvariables clid=7 return_code=v");
}

TEST_F(ApiClientOps, ForwardsGiveTheirOperationsResult) {
    auto h = handler();
    const Vector3D at{1, 2, 3};
    uint64_t wave = 0;
    // Without a playback device every playback function answers 2309.
    EXPECT_EQ(cv3client_playWaveFile(m_id, "/nonexistent.wav"), 2309u);
    EXPECT_EQ(cv3client_playWaveFileHandle(m_id, "/nonexistent.wav", 1, nullptr), 1542u);
    EXPECT_EQ(cv3client_playWaveFileHandle(m_id, "/nonexistent.wav", 1, &wave),
              h->playWaveFileHandle("/nonexistent.wav", true, &wave));
    EXPECT_EQ(cv3client_pauseWaveFileHandle(m_id, 1, 1), 2309u);
    EXPECT_EQ(cv3client_closeWaveFileHandle(m_id, 1), 2309u);
    EXPECT_EQ(cv3client_set3DWaveAttributes(m_id, 1, &at), 2309u);
    EXPECT_EQ(cv3client_set3DListenerAttributes(m_id, &at, nullptr, nullptr), 2309u);
    EXPECT_EQ(cv3client_set3DSettings(m_id, 1.0f, 1.0f), 2309u);
    EXPECT_EQ(cv3client_set3DClientAttributes(m_id, 7, &at), 2309u);
    EXPECT_EQ(cv3client_set3DClientAttributes(m_id, 99, nullptr), 512u);
    EXPECT_EQ(cv3client_playWaveFile(m_id, nullptr), 1538u);

    EXPECT_EQ(cv3client_allowWhispersFrom(m_id, 9), 0u);
    EXPECT_EQ(cv3client_removeFromAllowedWhispersFrom(m_id, 9), 0u);
    EXPECT_EQ(cv3client_removeFromAllowedWhispersFrom(m_id, 9), 512u);
    EXPECT_EQ(cv3client_removeFromAllowedWhispersFrom(m_id, 0), 0u);
    EXPECT_EQ(cv3client_cleanupConnectionInfo(m_id, 9), 512u);
    EXPECT_EQ(cv3client_updateMyCorvelantId(m_id, nullptr), h->updateMyCorvelantId(""));
    EXPECT_EQ(cv3client_updateMyCorvelantId(m_id, "not account data"), h->updateMyCorvelantId("not account data"));

    const size_t before = sent().size();
    EXPECT_EQ(cv3client_stopVoiceRecording(m_id), 0u);
    EXPECT_EQ(cv3client_updateMyCorvelantData(m_id, "c d", 3, "b", -1, "avatar", 2, 0), 0u);
    const auto now = sentSince(before);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].text, "clientupdate client_is_recording=0");
    EXPECT_EQ(now[1].text, "updatemycvdata mycv_certificate=c\\sd mycv_avatar=av");

    EXPECT_EQ(cv3client_stopVoiceRecording(m_id + 1), 1799u);
    EXPECT_EQ(cv3client_playWaveFileHandle(m_id + 1, "x", 0, nullptr), 1799u);
}

}  // namespace
