// A library with one handler connected (status 4) over the scripted server's in-process
// transport, for tests of the flat API's commands: what a call puts on the wire is read from the
// transport. The own client is 7 in channel 1; channels 1 and 2 exist.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientlib/clientlib_private.h"
#include "clientlib_api/cv3client.h"
#include "schandler/server_connection_handler.h"
#include "start_connection.h"
#include "voice_server_script/voice_server_script.h"

// Tests read the own whisper targets a call left pending.
class ServerConnectionHandlerCommandPeer {
public:
    struct Targets {
        int32_t talkTarget;
        std::vector<uint64_t> channels;
        std::vector<uint16_t> clients;
        uint8_t groupType, groupMode;
        uint64_t groupTarget;
    };
    static Targets pending(ServerConnectionHandler& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        const auto& p = h.m_pendingTalkSettings;
        return {p.talkTarget, p.channelIds, p.clientIds, p.groupType, p.groupTargetMode, p.groupTargetId};
    }
};

class ConnectedLibrary : public ::testing::Test {
protected:
    // Events the tests look at, from any thread.
    struct Events {
        std::mutex lock;
        std::condition_variable changed;
        int status = 0;
        std::vector<std::string> lines;  // "update <client>", "error <code> <return code>"
    };
    static Events& events() {
        static Events e;
        return e;
    }
    static void record(std::string line) {
        std::lock_guard<std::mutex> guard(events().lock);
        events().lines.push_back(std::move(line));
        events().changed.notify_all();
    }
    static std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(events().lock);
        return events().lines;
    }

    void SetUp() override {
        {
            std::lock_guard<std::mutex> guard(events().lock);
            events().status = 0;
            events().lines.clear();
        }
        // Nothing leaves the machine: the revocation list's download goes to a closed local port.
        ClientLibPrivate::setRevocationListBaseUrl("https://127.0.0.1:1");
        m_factory.script = std::make_shared<voice_script::ServerScript>();
        ClientLibPrivate::setTransportFactory(m_factory.make());
        ClientUIFunctions ui{};
        ui.onConnectStatusChangeEvent = [](uint64_t, int status, unsigned) {
            std::lock_guard<std::mutex> guard(events().lock);
            events().status = status;
            events().changed.notify_all();
        };
        ui.onUpdateClientEvent = [](uint64_t, uint16_t client, uint16_t, const char*, const char*) {
            record("update " + std::to_string(client));
        };
        ui.onServerErrorEvent = [](uint64_t, const char*, unsigned error, const char* code, const char*) {
            record("error " + std::to_string(error) + " " + (code ? code : "(none)"));
        };
        ClientUIFunctionsRare rare{};
        ASSERT_EQ(cv3client_initClientLib(&ui, &rare, 0, nullptr, ""), 0u);
        ASSERT_EQ(cv3client_spawnNewServerConnectionHandler(0, &m_id), 0u);
        ASSERT_NO_FATAL_FAILURE(startWithNewIdentity(m_id, 9987, "Bob"));
        std::unique_lock<std::mutex> guard(events().lock);
        ASSERT_TRUE(events().changed.wait_for(guard, std::chrono::seconds(10), [] { return events().status == 4; }));
        guard.unlock();
        settle();
    }
    void TearDown() override {
        cv3client_destroyClientLib();
        ClientLibPrivate::setTransportFactory(nullptr);
        ClientLibPrivate::setRevocationListBaseUrl("https://revocation.corvelant.com");
    }

    std::shared_ptr<ServerConnectionHandler> handler() const {
        std::shared_ptr<ServerConnectionHandler> h;
        EXPECT_EQ(ClientLibPrivate::instance()->getServerConnectionHandler(m_id, h), 0u);
        return h;
    }
    // Waits until the script answered everything sent so far and the handler took the answers
    // (which may make it send on its own).
    void settle() const { (*m_factory.last)->drain(); }
    std::vector<voice_script::SentCommand> sent() const { return (*m_factory.last)->sent(); }
    // The commands sent since `from` (a count of sent()).
    std::vector<voice_script::SentCommand> sentSince(size_t from) const {
        std::vector<voice_script::SentCommand> all = sent();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
    }

    voice_script::ScriptTransportFactory m_factory;
    uint64_t m_id = 0;
};
