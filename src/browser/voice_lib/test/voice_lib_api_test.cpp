// The real table reaches the library's own functions: their first checks answer, not a stand-in.
#include <gtest/gtest.h>

#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {
namespace {

TEST(RealVoiceLibApi, MessagesPokeAndCacheAreTheLibrarys) {
    const VoiceLibApi api = real_voice_lib_api();
    // Before the library is initialised: an empty message is refused first, everything else
    // meets the library check.
    EXPECT_EQ(api.requestSendPrivateTextMsg(1, "", 8, nullptr), 1541u);
    EXPECT_EQ(api.requestSendChannelTextMsg(1, "", 1, nullptr), 1541u);
    EXPECT_EQ(api.requestSendServerTextMsg(1, "", nullptr), 1541u);
    EXPECT_EQ(api.requestSendServerTextMsg(1, "hi", nullptr), cverr::lib_not_initialized);
    EXPECT_EQ(api.requestClientPoke(1, 8, "hi", nullptr), cverr::lib_not_initialized);
    void* data = nullptr;
    int length = 0;
    EXPECT_EQ(api.getClientLibCache(&data, &length), cverr::lib_not_initialized);
    EXPECT_EQ(data, nullptr);
}

}  // namespace
}  // namespace com::corvelant::client::ui
