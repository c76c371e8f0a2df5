// The connection handler's transport over the voice transport's packet handler: the handler's
// local sockets bound on the library's UDP client, and the one connection to the server.
#pragma once

#include <memory>
#include <vector>

#include "schandler/voice_transport.h"

class UDPClient;

// Null when no socket could be bound on the port. `timing` null: the transport's defaults. Each
// delivery holds the body through the weak reference; the body may release the transport from
// inside a delivery.
std::unique_ptr<VoiceTransport> makePacketHandlerTransport(UDPClient& client, std::weak_ptr<SCBody> body, int port,
                                                           const TransportTiming* timing = nullptr);
