// The fixture of the connection handler tests: a handler over the scripted server's transport.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>

#include "corvelant_common_lib/src/encryption/cryptlib.h"
#include "corvelant_common_lib/src/encryption/crypto_provider.h"
#include "corvelant_common_lib/src/encryption/ed25519.h"
#include "corvelant_common_lib/src/encryption/key_manager.h"
#include "schandler/server_connection_handler.h"
#include "ui_recorder.h"
#include "voice_server_script/voice_server_script.h"

using voice_script::Faults;
using voice_script::ScriptTransport;

// Faults of the scripted server and the code each must end the connection with.
struct HandshakeFailure {
    const char* what;
    Faults faults;
    uint32_t code;
};
inline std::vector<HandshakeFailure> handshakeFailures() {
    auto with = [](auto change) {
        Faults f;
        change(f);
        return f;
    };
    return {
        {"initivexpand", with([](Faults& f) { f.oldServer = true; }), 1037},
        {"ot 2", with([](Faults& f) { f.ot = 2; }), 1797},
        {"time 43201 s ahead", with([](Faults& f) { f.timeOffsetSeconds = 43201; }), 1039},
        {"time 43201 s behind", with([](Faults& f) { f.timeOffsetSeconds = -43201; }), 1039},
        {"chain of another root", with([](Faults& f) { f.chainFromOtherRoot = true; }), 4875},  // block signature
        {"chain of no blocks", with([](Faults& f) { f.emptyChain = true; }), 4873},  // no chain
        {"proof over another chain", with([](Faults& f) { f.proofOverOtherChain = true; }), 1797},
        {"beta of 53 bytes", with([](Faults& f) { f.betaSize = 53; }), 1797},
        {"beta of 55 bytes", with([](Faults& f) { f.betaSize = 55; }), 1797},
        // The chain's host block: 4876 not a host block, 4877 another name, 4878 not yet valid,
        // 4879 expired (each beyond the 43200 s clock allowance).
        {"chain of an authority", with([](Faults& f) { f.chainKind = 2; }), 4876},
        {"chain for another host", with([](Faults& f) { f.chainName = "voice.example.com"; }), 4877},
        {"chain for a pattern over the address", with([](Faults& f) { f.chainName = "*.0.0.1"; }), 4877},
        {"chain not yet valid", with([](Faults& f) { f.chainFromOffset = 50000; f.chainUntilOffset = 90000; }), 4878},
        {"chain expired", with([](Faults& f) { f.chainFromOffset = -90000; f.chainUntilOffset = -43200; }), 4879},
        {"initserver without key agreement", with([](Faults& f) { f.initServerFirst = true; }), 1797},
    };
}

inline int64_t g_clientNow = 0;
inline int64_t fixedClock() { return g_clientNow; }

class HandlerConnect : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chaincrypto_install_hash(std::make_shared<Cryptlib>()); }
    static void TearDownTestSuite() { chaincrypto_remove_hash(); }

    void SetUp() override {
        UiRecorder::instance().reset();
        m_ui = UiRecorder::functions();
        m_rare = UiRecorder::rareFunctions();
        m_names = {"channellist", "channellistfinished", "notifyfiletransferlist"};
        g_clientNow = 0;
    }

    std::shared_ptr<ServerConnectionHandler> make(Faults faults = {}, bool fixedTime = false) {
        return makeWith(std::make_shared<voice_script::ServerScript>(faults), fixedTime);
    }
    // A handler whose transport only records what it sends (no script answers) when `script` is null.
    std::shared_ptr<ServerConnectionHandler> makeWith(std::shared_ptr<voice_script::ServerScript> script,
                                                      bool fixedTime = false) {
        m_factory.script = std::move(script);
        ScHandlerContext context;
        context.ui = &m_ui;
        context.uiRare = &m_rare;
        context.uiHidden = &m_hidden;
        context.notificationNames = &m_names;
        context.transportFactory = m_factory.make();
        if (fixedTime) context.unixClock = fixedClock;
        context.resolver = m_resolver;
        context.fileManager = m_fileManager;
        context.io = m_io;
        context.integrationRetryUnit = m_retryUnit;
        context.transferStatistics = m_transferStatistics;
        uint32_t error = 1;
        auto handler = ServerConnectionHandler::create(1, context, error, releasedCallback());
        EXPECT_EQ(error, 0u);
        return handler;
    }
    ScriptTransport& transport() { return **m_factory.last; }

    // A delivery in progress holds its handler, which then goes when the delivery returns; the
    // fixture (whose callback tables the handler uses) waits for every handler it made to go.
    void TearDown() override {
        std::unique_lock<std::mutex> guard(m_live->lock);
        if (!m_live->none.wait_for(guard, std::chrono::seconds(20), [&] { return m_live->count == 0; })) {
            ADD_FAILURE() << m_live->count << " handler(s) never went";
            std::abort();  // their callbacks would use this fixture after it is gone
        }
    }
    std::function<void()> releasedCallback() {
        {
            std::lock_guard<std::mutex> guard(m_live->lock);
            ++m_live->count;
        }
        return [live = m_live] {
            std::lock_guard<std::mutex> guard(live->lock);
            if (--live->count == 0) live->none.notify_all();
        };
    }
    struct Live {
        std::mutex lock;
        std::condition_variable none;
        int count = 0;
    };
    std::shared_ptr<Live> m_live = std::make_shared<Live>();

    // A handler at status 4 with every answer delivered and the status events cleared.
    std::shared_ptr<ServerConnectionHandler> connected() {
        auto handler = make();
        EXPECT_EQ(start(*handler), 0u);
        EXPECT_TRUE(UiRecorder::instance().waitForStatus(4));
        transport().drain();
        UiRecorder::instance().reset();
        return handler;
    }
    std::string lastSent() {
        auto sent = transport().sent();
        return sent.empty() ? std::string() : sent.back().text;
    }

    uint32_t start(ServerConnectionHandler& handler, const std::string& serverPassword = "secret") {
        auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
        return handler.startConnection(std::move(key), 1, "127.0.0.1", 9987, "", "Alice", "Lobby", "", serverPassword,
                                       "hw-1", nullptr);
    }

    FileManager* m_fileManager = nullptr;  // handlers made after it is set register with it
    TransferStatisticsSource* m_transferStatistics = nullptr;  // read by the connection statistics
    ClientUIFunctions m_ui{};
    ClientUIFunctionsRare m_rare{};
    ClientUIFunctionsHidden m_hidden{};
    std::set<std::string, std::less<>> m_names;
    voice_script::ScriptTransportFactory m_factory;
    HostResolver m_resolver;  // handed to the handlers made from now on
    // The I/O context of the integration replies and retries, and the retry's "second", handed to
    // the handlers made from now on (none: no integration requests).
    boost::asio::io_context* m_io = nullptr;
    std::chrono::steady_clock::duration m_retryUnit = std::chrono::seconds(1);
};

