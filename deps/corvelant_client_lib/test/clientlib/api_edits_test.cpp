// The flat API's edits: which property indexes each setter takes, in which order it checks the
// library, the index and the handler, how passwords are stored, and the functions around the
// edits (group whisper target, hotkey notice, library cache).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connected_library.h"
#include "log_capture.h"
#include "key_recording_preprocess.h"

namespace {
constexpr uint64_t kChannel = 1;

using capture_fakes::KeyRecordingPreProcess;
constexpr uint64_t kServer = 0;

struct SetterCase {
    const char* name;
    std::function<unsigned(uint64_t handler, size_t index)> set;
    std::vector<size_t> accepted;
    std::vector<size_t> refused;
    const char* warning;
    bool handlerFirst;  // an unknown handler wins over a refused index
};

class ApiEdits : public ConnectedLibrary {
protected:
    // The commands named `name` sent since `from`: the server's answers to an earlier edit (its
    // edit notices) may make the handler send on its own meanwhile.
    std::vector<voice_script::SentCommand> sentNamed(size_t from, const std::string& name) const {
        std::vector<voice_script::SentCommand> named;
        for (auto& command : sentSince(from))
            if (command.text == name || command.text.rfind(name + " ", 0) == 0) named.push_back(std::move(command));
        return named;
    }
};

TEST_F(ApiEdits, EachSetterTakesOnlyItsIndexes) {
    const std::vector<SetterCase> cases = {
        {"channel int", [](uint64_t h, size_t i) { return cv3client_setChannelVariableAsInt(h, kChannel, i, 5); },
         {0, 7, 9, 16, 23, 28, 30}, {8, 12, 15, 17, 31}, "Setting invalid flag in setChannelVariableAsInt", false},
        {"channel text", [](uint64_t h, size_t i) { return cv3client_setChannelVariableAsString(h, kChannel, i, "5"); },
         {0, 8, 17, 22, 25, 30}, {12, 15, 16, 26, 31}, "Setting invalid flag in cv3client_setChannelVariableAsString",
         false},
        {"channel uint64", [](uint64_t h, size_t i) { return cv3client_setChannelVariableAsUInt64(h, kChannel, i, 5); },
         {8}, {0, 3, 9}, "Setting invalid flag in setChannelVariableAsUInt64", false},
        {"own int", [](uint64_t h, size_t i) { return cv3client_setClientSelfVariableAsInt(h, i, 0); },
         {1, 38, 57}, {4, 60, 65}, "Setting invalid flag in setClientSelfVariableAsInt", true},
        {"own text", [](uint64_t h, size_t i) { return cv3client_setClientSelfVariableAsString(h, i, "1"); },
         {38, 60, 65}, {4, 64, 66}, "Setting invalid flag in cv3client_setClientSelfVariableAsString", true},
        {"server int", [](uint64_t h, size_t i) { return cv3client_setServerVariableAsInt(h, kServer, i, 5); },
         {1, 59, 83}, {0, 39, 65, 84}, "Setting invalid Server flag", false},
        {"server uint64", [](uint64_t h, size_t i) { return cv3client_setServerVariableAsUInt64(h, kServer, i, 5); },
         {5, 68}, {39}, "Setting invalid Server flag", false},
        {"server double", [](uint64_t h, size_t i) { return cv3client_setServerVariableAsDouble(h, kServer, i, 5); },
         {38}, {39}, "Setting invalid Server flag", false},
        {"server text", [](uint64_t h, size_t i) { return cv3client_setServerVariableAsString(h, kServer, i, "5"); },
         {2, 79}, {39, 3}, "Setting invalid Server flag", false},
    };
    for (const SetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t index : c.accepted) EXPECT_EQ(c.set(m_id, index), 0u) << index;
        for (size_t index : c.refused) {
            LogCapture log;
            EXPECT_EQ(c.set(m_id, index), 1538u) << index;
            const auto entries = log.entries();
            ASSERT_EQ(entries.size(), 1u) << index;
            EXPECT_EQ(entries[0].level, LogLevel_WARNING);
            EXPECT_EQ(entries[0].channel, "ClientLib");
            EXPECT_EQ(entries[0].id, m_id);
            EXPECT_EQ(entries[0].message, c.warning);
        }
        EXPECT_EQ(c.set(m_id + 1, c.refused[0]), c.handlerFirst ? 1799u : 1538u);
        EXPECT_EQ(c.set(m_id + 1, c.accepted[0]), 1799u);
    }
    // Null texts reach no store.
    EXPECT_EQ(cv3client_setChannelVariableAsString(m_id, kChannel, 0, nullptr), 1538u);
    EXPECT_EQ(cv3client_setClientSelfVariableAsString(m_id, 1, nullptr), 1538u);
    EXPECT_EQ(cv3client_setServerVariableAsString(m_id, kServer, 1, nullptr), 1538u);
}

// What a channel created from the edits says about its password.
struct PasswordCase {
    const char* name;
    std::function<unsigned(uint64_t)> set;
    const char* password;  // as the command escape writes it
    const char* flag;
};

TEST_F(ApiEdits, ChannelPasswordsAreHashedAndFlagged) {
    const std::vector<PasswordCase> cases = {
        // base64 of SHA-1("secret") and of SHA-1("1234").
        {"text", [](uint64_t h) { return cv3client_setChannelVariableAsString(h, 0, 3, "secret"); },
         "channel_password=5en6G6MezRroT3XKqkdPOmY\\/BfQ=", "channel_flag_password=1"},
        {"number", [](uint64_t h) { return cv3client_setChannelVariableAsInt(h, 0, 3, 1234); },
         "channel_password=cRDtpNCeBiql5KOQsKVyrA0sAiA=", "channel_flag_password=1"},
        {"empty text", [](uint64_t h) { return cv3client_setChannelVariableAsString(h, 0, 3, ""); },
         "channel_password", "channel_flag_password=0"},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A name of its own per case: a second "New" beside the first is a tree the handler
        // refuses, and it leaves the server over it.
        ASSERT_EQ(cv3client_setChannelVariableAsString(m_id, 0, 0, (std::string("New ") + c.name).c_str()), 0u);
        ASSERT_EQ(c.set(m_id), 0u);
        const size_t before = sent().size();
        ASSERT_EQ(cv3client_flushChannelCreation(m_id, 1, nullptr), 0u);
        const auto now = sentNamed(before, "channelcreate");
        ASSERT_EQ(now.size(), 1u);
        const std::string text = now[0].text + " ";
        EXPECT_NE(text.find(std::string(" ") + c.password + " "), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(" ") + c.flag + " "), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos);
        // The server's answer is taken before the next case, and the connection holds.
        settle();
        std::lock_guard<std::mutex> guard(events().lock);
        EXPECT_EQ(events().status, 4);
    }
}

TEST_F(ApiEdits, ServerPasswordIsHashedWhateverItsType) {
    const std::vector<std::pair<std::function<unsigned(uint64_t)>, const char*>> cases = {
        {[](uint64_t h) { return cv3client_setServerVariableAsString(h, kServer, 6, "secret"); },
         "virtualserver_password=5en6G6MezRroT3XKqkdPOmY\\/BfQ="},
        {[](uint64_t h) { return cv3client_setServerVariableAsInt(h, kServer, 6, 1234); },
         "virtualserver_password=cRDtpNCeBiql5KOQsKVyrA0sAiA="},
        {[](uint64_t h) { return cv3client_setServerVariableAsUInt64(h, kServer, 6, 1234); },
         "virtualserver_password=cRDtpNCeBiql5KOQsKVyrA0sAiA="},
    };
    for (const auto& [set, expected] : cases) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(set(m_id), 0u);
        const size_t before = sent().size();
        ASSERT_EQ(cv3client_flushServerUpdates(m_id, kServer, nullptr), 0u);
        const auto now = sentNamed(before, "serveredit");
        ASSERT_EQ(now.size(), 1u);
        EXPECT_NE((now[0].text + " ").find(std::string(expected) + " "), std::string::npos) << now[0].text;
        EXPECT_EQ(now[0].text.find("virtualserver_flag_password"), std::string::npos);
    }
}

TEST_F(ApiEdits, OwnClientEditsGoOutWithTheFlush) {
    ASSERT_EQ(cv3client_setClientSelfVariableAsString(m_id, 39, "at lunch"), 0u);
    ASSERT_EQ(cv3client_setClientSelfVariableAsInt(m_id, 38, 1), 0u);
    const size_t before = sent().size();
    ASSERT_EQ(cv3client_flushClientSelfUpdates(m_id, "f"), 0u);
    const auto now = sentSince(before);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].text.find("client_away=1"), std::string::npos) << now[0].text;
    EXPECT_NE(now[0].text.find("client_away_message=at\\slunch"), std::string::npos) << now[0].text;
    EXPECT_NE(now[0].text.find(" return_code=f return_code=__"), std::string::npos) << now[0].text;
}

TEST_F(ApiEdits, GroupWhisperTargetIsStoredAsBytes) {
    ASSERT_EQ(cv3client_setGroupWhisperTarget(m_id, 256 + 3, 1, 42), 0u);
    const auto targets = ServerConnectionHandlerCommandPeer::pending(*handler());
    EXPECT_EQ(targets.talkTarget, 2);
    EXPECT_EQ(targets.groupType, 3);
    EXPECT_EQ(targets.groupMode, 1);
    EXPECT_EQ(targets.groupTarget, 42u);
    EXPECT_EQ(cv3client_setGroupWhisperTarget(m_id + 1, 1, 0, 1), 1799u);
    EXPECT_EQ(cv3client_setClientVolumeModifier(m_id, 7, 3.0f), handler()->setClientVolumeModifier(7, 3.0f));
    EXPECT_EQ(cv3client_setClientVolumeModifier(m_id, 99, 3.0f), 512u);
}

TEST_F(ApiEdits, HotkeyNoticeAndCache) {
    uint64_t second = 0;
    ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &second), 0u);
    // The notice reaches the capture of every handler that has one; a handler without capture
    // refuses it, and the call still succeeds.
    KeyRecordingPreProcess capture;
    handler()->attachCapture(&capture, nullptr);
    EXPECT_FALSE(capture.keyRecheckRequested());
    EXPECT_EQ(cv3client_notifyHotkeyStateChanged(), 0u);
    EXPECT_TRUE(capture.keyRecheckRequested());
    handler()->attachCapture(nullptr, nullptr);

    // The block handed out is one the library takes back.
    void* block = nullptr;
    int size = -1;
    EXPECT_EQ(cv3client_getClientLibCache(nullptr, &size), 1538u);
    ASSERT_EQ(cv3client_getClientLibCache(&block, &size), 0u);
    ASSERT_NE(block, nullptr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(cv3client_loadClientLibCache(block, size), 0u);
    EXPECT_EQ(cv3client_loadClientLibCache("\xff\xff", 2), 1538u);
    cv3client_freeMemory(block);

    cv3client_destroyClientLib();
    LogCapture log;
    EXPECT_EQ(cv3client_notifyHotkeyStateChanged(), 1801u);
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(cv3client_getClientLibCache(&block, &size), 1801u);
    EXPECT_EQ(cv3client_setChannelVariableAsInt(m_id, kChannel, 99, 0), 1801u);  // the library before the index
}

}  // namespace
