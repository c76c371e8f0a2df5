// Channel, server and own-client edits with their flushes, the recording flag and the two
// account-id commands, over the scripted server (channels 1 Lobby and 2 Other, own client 7,
// clients 5 and 6 in channel 1).
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "chanclients/parameter_parser.h"
#include "decoding/decodemanagerclient.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "fake_playback_base.h"
#include "log_capture.h"
#include "packet/incoming_packet.h"
#include "corvelant_common_lib/src/errors/error_codes.h"
#include "view_fixture.h"
#include "mycorvelant_common.pb.h"

namespace {
using H = ServerConnectionHandler;

class HandlerEdits : public HandlerView {
protected:
    // The texts sent since `from`, without the return code the scripted server echoes.
    std::vector<std::string> sentSince(size_t from) {
        std::vector<std::string> out;
        auto sent = transport().sent();
        for (size_t i = from; i < sent.size(); ++i) out.push_back(sent[i].text);
        return out;
    }
};

// Whether a channel or server edit is still open: a set for an unrelated id is refused only then.
bool channelEditOpen(H& h) { return h.setChannelVariableAsString(999999, prop::CHANNEL_TOPIC, "probe") == 768; }
bool serverEditOpen(H& h) { return h.setServerVariableAsString(999999, prop::VIRTUALSERVER_NAME, "probe") == 1024; }

struct EditCase {
    const char* what;
    std::function<std::vector<uint32_t>(H&)> ops;
    std::vector<uint32_t> results;
    std::vector<std::string> sent;
    bool channelOpen = false;
    bool serverOpen = false;
};

TEST_F(HandlerEdits, ChannelAndServerEdits) {
    // The scripted server sends no "virtualserver_id": the current server is 0.
    const EditCase cases[] = {
        {"channel creation: two blanks, only the set properties, in table order",
         [](H& h) {
             return std::vector<uint32_t>{h.setChannelVariableAsInt(0, prop::CHANNEL_FLAG_PERMANENT, 1),
                                          h.setChannelVariableAsString(0, prop::CHANNEL_NAME, "New room"),
                                          h.flushChannelCreation(1, nullptr)};
         },
         {0, 0, 0},
         {"channelcreate  cpid=1 channel_name=New\\sroom channel_flag_permanent=1"}},
        {"channel edit sends the difference to the tree",
         [](H& h) {
             return std::vector<uint32_t>{h.setChannelVariableAsString(1, prop::CHANNEL_NAME, "Lobby"),
                                          h.setChannelVariableAsString(1, prop::CHANNEL_TOPIC, "news"),
                                          h.flushChannelUpdates(1, "r1")};
         },
         {0, 0, 0},
         {"channeledit cid=1 channel_topic=news return_code=r1"}},
        {"channel edit without a change sends nothing and closes",
         [](H& h) {
             return std::vector<uint32_t>{h.setChannelVariableAsString(1, prop::CHANNEL_NAME, "Lobby"),
                                          h.flushChannelUpdates(1, nullptr)};
         },
         {0, 3},
         {}},
        {"another channel while one is edited: 768, the first edit goes on",
         [](H& h) {
             return std::vector<uint32_t>{h.setChannelVariableAsString(1, prop::CHANNEL_TOPIC, "a"),
                                          h.setChannelVariableAsString(2, prop::CHANNEL_TOPIC, "b"),
                                          h.flushChannelUpdates(2, nullptr), h.flushChannelCreation(0, nullptr),
                                          h.flushChannelUpdates(1, nullptr)};
         },
         {0, 768, 768, 768, 0},
         {"channeledit cid=1 channel_topic=a"}},
        {"flushes without an edit",
         [](H& h) {
             return std::vector<uint32_t>{h.flushChannelUpdates(1, nullptr), h.flushChannelCreation(0, nullptr),
                                          h.flushServerUpdates(0, nullptr)};
         },
         {768, 768, 1024},
         {}},
        {"a failed store returns its code and keeps the edit open",
         [](H& h) {
             return std::vector<uint32_t>{h.setChannelVariableAsString(1, prop::CHANNEL_MAXCLIENTS, "many"),
                                          h.setChannelVariableAsString(1, 4000, "x"),
                                          h.setServerVariableAsString(0, prop::VIRTUALSERVER_MAXCLIENTS, "lots")};
         },
         {1540, 1538, 1540},
         {},
         true,
         true},
        {"a channel no longer in the tree: 768 and the edit is dropped",
         [](H& h) {
             return std::vector<uint32_t>{h.setChannelVariableAsString(9, prop::CHANNEL_TOPIC, "x"),
                                          h.flushChannelUpdates(9, nullptr)};
         },
         {0, 768},
         {}},
        {"no tree at status 4 counts as the channel being gone",
         [](H& h) {
             Peer::dropTree(h);
             return std::vector<uint32_t>{h.setChannelVariableAsString(1, prop::CHANNEL_TOPIC, "x"),
                                          h.flushChannelUpdates(1, nullptr)};
         },
         {0, 768},
         {}},
        {"server flush of the current server with an emptied password",
         [](H& h) {
             return std::vector<uint32_t>{h.setServerVariableAsString(0, prop::VIRTUALSERVER_PASSWORD, ""),
                                          h.flushServerUpdates(0, nullptr)};
         },
         {0, 0},
         {"serveredit sid=0 virtualserver_password"}},
        {"server flush of the current server sends the difference",
         [](H& h) {
             return std::vector<uint32_t>{h.setServerVariableAsString(0, prop::VIRTUALSERVER_NAME, "Loopback Server"),
                                          h.setServerVariableAsString(0, prop::VIRTUALSERVER_WELCOMEMESSAGE, "hi all"),
                                          h.flushServerUpdates(0, "s")};
         },
         {0, 0, 0},
         {"serveredit sid=0 virtualserver_welcomemessage=hi\\sall return_code=s"}},
        {"another server gets every set property",
         [](H& h) {
             return std::vector<uint32_t>{h.setServerVariableAsString(5, prop::VIRTUALSERVER_NAME, "Loopback Server"),
                                          h.flushServerUpdates(5, nullptr)};
         },
         {0, 0},
         {"serveredit sid=5 virtualserver_name=Loopback\\sServer"}},
        {"another server while one is edited: 1024, the first edit goes on",
         [](H& h) {
             return std::vector<uint32_t>{h.setServerVariableAsInt(0, prop::VIRTUALSERVER_MAXCLIENTS, 8),
                                          h.setServerVariableAsInt(3, prop::VIRTUALSERVER_MAXCLIENTS, 9),
                                          h.flushServerUpdates(3, nullptr)};
         },
         {0, 1024, 1024},
         {},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = populated();
        transport().close();  // the server stays silent: only what the handler sends is seen
        const size_t before = transport().sent().size();
        EXPECT_EQ(c.ops(*handler), c.results);
        EXPECT_EQ(sentSince(before), c.sent);
        EXPECT_EQ(channelEditOpen(*handler), c.channelOpen);
        EXPECT_EQ(serverEditOpen(*handler), c.serverOpen);
    }
}

TEST_F(HandlerEdits, ChannelFlushBelowStatus3IsKeptForLater) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    send(*handler, "initserver virtualserver_name=L acn=Alice aclid=7 pv=6 client_talk_power=75");
    ASSERT_EQ(handler->getConnectStatus(), 2);
    ASSERT_EQ(handler->setChannelVariableAsString(1, prop::CHANNEL_TOPIC, "later"), 0u);
    EXPECT_EQ(handler->flushChannelUpdates(1, nullptr), cverr::not_connected);
    send(*handler, "channellist cid=1 cpid=0 channel_name=Lobby");
    ASSERT_EQ(handler->getConnectStatus(), 3);
    const size_t before = transport().sent().size();
    EXPECT_EQ(handler->flushChannelUpdates(1, nullptr), 0u);
    EXPECT_EQ(sentSince(before), std::vector<std::string>{"channeledit cid=1 channel_topic=later"});
}

struct OwnCase {
    const char* what;
    std::function<std::vector<uint32_t>(H&)> ops;
    std::vector<uint32_t> results;
    std::vector<std::string> sent;
};

TEST_F(HandlerEdits, OwnClientFlush) {
    const OwnCase cases[] = {
        {"the nickname goes out when set, also to its current value; then not again",
         [](H& h) {
             return std::vector<uint32_t>{h.setClientSelfVariableAsString(prop::CLIENT_NICKNAME, "Alice"),
                                          h.flushClientSelfUpdates(nullptr), h.flushClientSelfUpdates(nullptr)};
         },
         {0, 0, 3},
         {"clientupdate client_nickname=Alice return_code=__1_"}},
        {"the commander flag goes out when set, unchanged or not",
         [](H& h) {
             return std::vector<uint32_t>{h.setClientSelfVariableAsInt(prop::CLIENT_IS_CHANNEL_COMMANDER, 0),
                                          h.flushClientSelfUpdates(nullptr), h.flushClientSelfUpdates(nullptr)};
         },
         {0, 0, 3},
         {"clientupdate client_is_channel_commander=0 return_code=__1_"}},
        {"a property changed and changed back sends nothing",
         [](H& h) {
             return std::vector<uint32_t>{h.setClientSelfVariableAsInt(prop::CLIENT_AWAY, 1),
                                          h.setClientSelfVariableAsInt(prop::CLIENT_AWAY, 0),
                                          h.flushClientSelfUpdates(nullptr)};
         },
         {0, 0, 3},
         {}},
        {"a send that fails leaves the change for the next flush and no pending answer",
         [](H& h) {
             std::vector<uint32_t> out{h.setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "out"),
                                       h.flushClientSelfUpdates("__not_allowed")};
             out.push_back(static_cast<uint32_t>(h.pendingReturnCodeCount()));
             out.push_back(h.flushClientSelfUpdates(nullptr));
             return out;
         },
         {0, cverr::invalid_parameter, 0, 0},
         {"clientupdate client_away_message=out return_code=__2_"}},
        {"a refused update is asked for again",
         [](H& h) {
             std::vector<uint32_t> out{h.setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "out"),
                                       h.flushClientSelfUpdates(nullptr)};
             h.dispatchCommandText("error id=2568 msg=no return_code=__1_", nullptr, 0, 0);
             out.push_back(h.flushClientSelfUpdates(nullptr));
             return out;
         },
         {0, 0, 0},
         {"clientupdate client_away_message=out return_code=__1_",
          "clientupdate client_away_message=out return_code=__2_"}},
        {"recording flag",
         [](H& h) { return std::vector<uint32_t>{h.setRecordingStatus(true), h.setRecordingStatus(false)}; },
         {0, 0},
         {"clientupdate client_is_recording=1", "clientupdate client_is_recording=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = populated();
        transport().close();
        const size_t before = transport().sent().size();
        EXPECT_EQ(c.ops(*handler), c.results);
        EXPECT_EQ(sentSince(before), c.sent);
    }
}

TEST_F(HandlerEdits, OwnClientFlushBelowStatus2SendsNothing) {
    Faults silent;
    silent.silentAfterInit = true;
    auto handler = make(silent);
    ASSERT_EQ(start(*handler), 0u);
    transport().drain();
    ASSERT_EQ(handler->getConnectStatus(), 1);
    const size_t before = transport().sent().size();
    ASSERT_EQ(handler->setClientSelfVariableAsString(prop::CLIENT_AWAY_MESSAGE, "out"), 0u);
    EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
    EXPECT_EQ(handler->setRecordingStatus(true), 0u);
    EXPECT_EQ(transport().sent().size(), before);
}

std::unique_ptr<IncomingPacket> voiceFrom(uint16_t talker) {
    std::vector<uint8_t> bytes(8, 0);
    for (uint8_t b : {uint8_t{0}, uint8_t{1}, uint8_t{0}, uint8_t{0}, uint8_t{7}, static_cast<uint8_t>(talker >> 8),
                      static_cast<uint8_t>(talker), uint8_t{4}, uint8_t{1}, uint8_t{2}, uint8_t{3}})
        bytes.push_back(b);
    return std::make_unique<IncomingPacket>(std::move(bytes), SourceEndpoint{}, 0);
}

// A closed decoder answers every request with the end of its talk.
bool streamEnded(DecodeManager& decoder, int talkerKey) {
    auto decode = decoder.get_decoder(1, talkerKey);
    if (!decode) return false;
    bool noVoice = false, bufferEmpty = false, waiting = false, talkEnded = false;
    int periods = 0, channels = 1;
    (void)decode->decode(noVoice, bufferEmpty, waiting, talkEnded, periods, channels);
    return noVoice && bufferEmpty && talkEnded;
}

TEST_F(HandlerEdits, MutingTheOutputDropsTheTalkersDecoders) {
    for (size_t index : {size_t{prop::CLIENT_OUTPUT_MUTED}, size_t{prop::CLIENT_OUTPUTONLY_MUTED}}) {
        SCOPED_TRACE(index);
        sound_fakes::FakePlaybackBase playback;
        DecodeManagerClient decoder(&playback);
        auto handler = populated();
        handler->attachPlayback(nullptr, &decoder);
        handler->onVoicePacket(voiceFrom(5));
        ASSERT_TRUE(decoder.get_decoder(1, 5));
        ASSERT_EQ(handler->setClientSelfVariableAsInt(index, 1), 0u);
        EXPECT_FALSE(streamEnded(decoder, 5));  // the set alone keeps them
        EXPECT_EQ(handler->flushClientSelfUpdates(nullptr), 0u);
        EXPECT_TRUE(streamEnded(decoder, 5));
        handler->attachPlayback(nullptr, nullptr);
    }
}

std::string accountIdText() {
    uint8_t publicKey[32], privateKey[32];
    EXPECT_EQ(ed25519_create_key_pair(publicKey, privateKey), 0);
    com::corvelant::mycorvelant::proto::MyCorvelantIdData data;
    data.set_my_corvelant_id("acc-42");
    data.set_account_creation_time(1700000000);
    data.set_user_public_key(std::string(reinterpret_cast<const char*>(publicKey), 32));
    data.mutable_user_private_key()->set_decrypted_user_private_key(
        std::string(reinterpret_cast<const char*>(privateKey), 32));
    data.set_public_signature(std::string(64, 's') + "cert");
    const std::string bytes = data.SerializeAsString();
    return corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST_F(HandlerEdits, AccountCommands) {
    struct Case {
        const char* what;
        std::function<uint32_t(H&)> op;
        uint32_t result;
        std::string sentPrefix;  // empty: nothing sent
    } cases[] = {
        {"account data with a certificate only",
         [](H& h) { return h.updateMyCorvelantData("c e", "", "", 0); }, 0, "updatemycvdata mycv_certificate=c\\se"},
        {"flags send empty badges and avatar as bare keys",
         [](H& h) { return h.updateMyCorvelantData("", "", "", 3); }, 0,
         "updatemycvdata mycv_certificate mycv_signed_badge mycv_avatar"},
        {"badges and avatar when given",
         [](H& h) { return h.updateMyCorvelantData("c", "b|1", "a", 0); }, 0,
         "updatemycvdata mycv_certificate=c mycv_signed_badge=b\\p1 mycv_avatar=a"},
        {"deleting an account id that is not set", [](H& h) { return h.updateMyCorvelantId(""); }, 0, ""},
        {"deleting the account id",
         [](H& h) {
             send(h, "notifyclientupdated clid=7 client_mycorvelant_id=acc-42");
             return h.updateMyCorvelantId("");
         },
         0, "updatemycvid myCorvelantId"},
        {"account data that does not parse", [](H& h) { return h.updateMyCorvelantId("not base64!"); }, 4608, ""},
        {"a new account id with its proof",
         [](H& h) { return h.updateMyCorvelantId(accountIdText()); }, 0, "updatemycvid myCorvelantId=YWNjLTQy acTime="},
        {"without the own client in the tree",
         [](H& h) {
             Peer::dropTree(h);
             return h.updateMyCorvelantId(accountIdText());
         },
         cverr::not_connected, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto handler = populated();  // the proof needs the connection: the server stays open
        const size_t before = transport().sent().size();
        EXPECT_EQ(c.op(*handler), c.result);
        const auto sent = sentSince(before);
        if (c.sentPrefix.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].substr(0, c.sentPrefix.size()), c.sentPrefix);
        if (sent[0].rfind("updatemycvid myCorvelantId=", 0) == 0) {
            ParameterParser proof(sent[0]);
            for (const char* key : {"acTime", "userPubKey", "authSign", "pubSign", "pubSignCert"})
                EXPECT_TRUE(proof.hasParam(key)) << key;
        }
    }
}

// Account data set before the keys are agreed is held (the latest replaces the earlier) and goes
// out after "clientinit", under the agreed keys, once "initserver" arrived.
TEST_F(HandlerEdits, AccountDataWaitsForTheAgreedKeys) {
    auto handler = make();
    EXPECT_EQ(handler->updateMyCorvelantData("old", "", "", 0), 0u);
    EXPECT_EQ(handler->updateMyCorvelantData("c", "", "", 0), 0u);
    EXPECT_TRUE(transport().sent().empty());
    ASSERT_EQ(start(*handler), 0u);
    ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
    transport().drain();
    std::vector<std::string> names;
    for (const auto& sent : transport().sent()) {
        names.push_back(sent.text.substr(0, sent.text.find(' ')));
        if (names.back() == "updatemycvdata") {
            EXPECT_EQ(sent.text, "updatemycvdata mycv_certificate=c");
        }
    }
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    ASSERT_EQ(std::count(names.begin(), names.end(), "updatemycvdata"), 1);
    EXPECT_GT(at("updatemycvdata"), at("clientinit"));
    // Connected, it goes out at once.
    const size_t before = transport().sent().size();
    EXPECT_EQ(handler->updateMyCorvelantData("d", "", "", 0), 0u);
    ASSERT_EQ(transport().sent().size(), before + 1);
    EXPECT_EQ(transport().sent().back().text, "updatemycvdata mycv_certificate=d");
}
}  // namespace
