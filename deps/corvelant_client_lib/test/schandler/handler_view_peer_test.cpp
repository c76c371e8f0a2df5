// Views over UDP from the loopback voice peer: large notifications arrive whole whether the
// server compresses its commands (a recent build) or not (an old one), and large client commands
// reach the server either way.
#include <gtest/gtest.h>

#include "chanclients/command_builder.h"
#include "udp_handler_fixture.h"
#include "view_fixture.h"
#include "voice_server_script/peer_server.h"

namespace {
class HandlerViewOnPeer : public OverUdp<HandlerView> {};

TEST_F(HandlerViewOnPeer, LargeCommandsWithAndWithoutCompression) {
    struct Case {
        const char* version;
        bool peerCompresses;
    } cases[] = {
        {"3.0.0 [Build: 1600000000", true},   // the client compresses too
        {"3.0.0 [Build: 1300000000", false},  // neither side does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        ViewRecorder::instance().reset();
        Faults faults;
        faults.serverVersion = c.version;
        voicepeer::Options options;
        options.compressCommands = c.peerCompresses;
        voice_script::PeerServer server(faults, options);
        auto handler = makeOnUdp(/*withNames=*/false);
        auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
        ASSERT_EQ(handler->startConnection(std::move(key), 1, "127.0.0.1", server.port(), "", "Alice", "", "", "", "hw",
                                           nullptr),
                  0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(4));
        const size_t before = ViewRecorder::instance().calls().size();

        // 300 groups: some 15 KiB of text, far beyond one packet.
        std::string list = "notifyservergrouplist";
        for (int i = 1; i <= 300; ++i)
            list += std::string(i == 1 ? " " : "|") + "sgid=" + std::to_string(i) + " name=Group\\s" + std::to_string(i) +
                    " type=1 iconid=0 savedb=1";
        server.peer().sendCommand(list);
        ASSERT_TRUE(ViewRecorder::instance().waitForCount(before + 301));
        const auto calls = ViewRecorder::instance().calls();
        EXPECT_EQ(calls[before], "sgroup 1 'Group 1' 1 0 1 0 0 0 0 0");
        EXPECT_EQ(calls[before + 299], "sgroup 300 'Group 300' 1 0 1 0 0 0 0 0");
        EXPECT_EQ(calls.back(), "sgroupend");

        CommandBuilder poke("clientpoke");
        poke.addParamU16("clid", 7);
        poke.addParam("msg", std::string(4000, 'x'));
        ASSERT_EQ(handler->sendCommand(poke, nullptr, nullptr, false, false), 0u);
        const std::string sent = poke.toString();
        EXPECT_TRUE(server.peer().waitFor([&] {
            for (const auto& command : server.peer().commands())
                if (command == sent) return true;
            return false;
        }));
        ASSERT_EQ(handler->stopConnection(""), 0u);
        ASSERT_TRUE(UiRecorder::instance().waitForStatus(0));
        UiRecorder::instance().reset();
    }
}
}  // namespace
