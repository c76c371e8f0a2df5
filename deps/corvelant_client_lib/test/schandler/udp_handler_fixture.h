// Handlers that send over real UDP, to the loopback voice peer, instead of the script's transport.
#pragma once

#include <cstdint>
#include <memory>

#include "handler_fixture.h"
#include "net/udp_client.h"
#include "schandler/packet_handler_transport.h"

template <class Base>
class OverUdp : public Base {
protected:
    // A handler of the fixture's callback tables on m_udp with m_timing as it is at the call.
    // `withNames` false leaves the fixture's notification names out of the handler's context.
    std::shared_ptr<ServerConnectionHandler> makeOnUdp(bool withNames = true) {
        ScHandlerContext context;
        context.ui = &this->m_ui;
        context.uiRare = &this->m_rare;
        context.uiHidden = &this->m_hidden;
        if (withNames) context.notificationNames = &this->m_names;
        UDPClient* client = &m_udp;
        const TransportTiming* timing = &m_timing;
        context.transportFactory = [client, timing](std::weak_ptr<SCBody> body, int port) {
            return makePacketHandlerTransport(*client, std::move(body), port, timing);
        };
        uint32_t error = 1;
        auto handler = ServerConnectionHandler::create(1, context, error, this->releasedCallback());
        EXPECT_EQ(error, 0u);
        return handler;
    }
    // Starts the handler's connection to the peer listening on `port`.
    uint32_t startAt(ServerConnectionHandler& handler, uint16_t port) {
        auto key = std::make_unique<KeyManager>(RandomNumber::threadInstance());
        return handler.startConnection(std::move(key), 1, "127.0.0.1", port, "", "Dave", "", "", "", "hw", nullptr);
    }

    UDPClient m_udp{2};
    TransportTiming m_timing;  // the transport's defaults unless a test changes it
};
