// The fixture of the client-view tests: a connected handler over the scripted server's
// transport whose callbacks all go to the view recorder, with a view to its tree. The scripted
// server leaves channels 1 (Lobby) and 2 (Other) and the own client 7 in channel 1.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "chanclients/chanclients.h"
#include "chanclients/property_tables.h"
#include "handler_fixture.h"
#include "corvelant_common_lib/src/time/time_text.h"
#include "view_recorder.h"

class ServerConnectionHandlerViewPeer {
public:
    using H = ServerConnectionHandler;
    static bool hasTree(H& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return h.m_pChanClients != nullptr;
    }
    static void dropTree(H& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_pChanClients.reset();
    }
    static std::optional<std::string> channelProperty(H& h, uint64_t cid, size_t index) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        const Channel* c = h.m_pChanClients ? h.m_pChanClients->findChannel(cid) : nullptr;
        if (!c) return std::nullopt;
        return c->variables().getVariableAsString(index);
    }
    static std::optional<std::string> clientProperty(H& h, uint16_t clid, size_t index) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        const Client* c = h.m_pChanClients ? h.m_pChanClients->findClient(clid) : nullptr;
        if (!c) return std::nullopt;
        return c->variables().getVariableAsString(index);
    }
    // The client's channel, or none when the client is not in the tree.
    static std::optional<uint64_t> clientChannel(H& h, uint16_t clid) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        const Client* c = h.m_pChanClients ? h.m_pChanClients->findClient(clid) : nullptr;
        if (!c) return std::nullopt;
        return c->getChannel() ? c->getChannel()->getChannelID() : 0;
    }
    // The children of a channel (0: the top level) in sibling order.
    static std::vector<uint64_t> children(H& h, uint64_t cid) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        std::vector<uint64_t> out;
        if (!h.m_pChanClients) return out;
        const ChannelContainer* container = cid ? h.m_pChanClients->findChannel(cid) : &h.m_pChanClients->root();
        if (!container) return out;
        for (const Channel* c : container->children()) out.push_back(c->getChannelID());
        return out;
    }
    static uint64_t emptySince(H& h, uint64_t cid) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return h.m_pChanClients->findChannel(cid)->getEmptySince();
    }
    static uint64_t ownChannel(H& h) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return h.m_ownChannelID;
    }
    static bool muted(H& h, uint16_t clid) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return h.m_mutedClients.count(clid) != 0;
    }
    static void allowWhisper(H& h, uint16_t clid) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        h.m_allowedWhisperers.insert(clid);
    }
    static bool whisperAllowed(H& h, uint16_t clid) {
        std::lock_guard<std::recursive_mutex> guard(h.m_handlerLock);
        return h.m_allowedWhisperers.count(clid) != 0;
    }
};

inline std::atomic<uint64_t> g_viewNowMs{0};

class HandlerView : public HandlerConnect {
protected:
    using Peer = ServerConnectionHandlerViewPeer;
    void SetUp() override {
        HandlerConnect::SetUp();
        ViewRecorder::install(m_ui, m_rare, m_hidden);
        ViewRecorder::instance().reset();
        g_viewNowMs = 100000;
        setMonotonicClockForTesting([] { return g_viewNowMs.load(); });
    }
    void TearDown() override {
        HandlerConnect::TearDown();
        setMonotonicClockForTesting({});
    }

    // Clients 5 (Bob, talk power 20) and 6 (Carol, talk power 60) in channel 1 besides the own
    // client, every callback of the set-up cleared.
    std::shared_ptr<ServerConnectionHandler> populated() {
        auto handler = connected();
        send(*handler,
             "notifycliententerview cfid=0 ctid=1 reasonid=0 clid=5 client_nickname=Bob client_input_hardware=1 "
             "client_talk_power=20|clid=6 client_nickname=Carol client_input_hardware=1 client_talk_power=60");
        EXPECT_EQ(handler->getConnectStatus(), 4);
        ViewRecorder::instance().reset();
        UiRecorder::instance().reset();
        return handler;
    }
    static void send(ServerConnectionHandler& handler, const std::string& text) {
        handler.dispatchCommandText(text, nullptr, 0, 0);
    }
    static std::vector<std::string> calls() { return ViewRecorder::instance().calls(); }
};

// One row of a table: commands sent to a populated handler, the callbacks seen in order, and how
// the connection stands afterwards (status 4, or 0 with the code it ended with).
struct ViewCase {
    const char* what;
    std::vector<std::string> commands;
    std::vector<std::string> calls;
    unsigned endCode = kStaysConnected;
    const char* logLine = nullptr;  // a log line the row must produce
    static constexpr unsigned kStaysConnected = ~0u;
};
