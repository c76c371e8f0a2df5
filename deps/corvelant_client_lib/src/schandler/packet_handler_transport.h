// The connection handler's transport over the voice transport's packet handler: the handler's
// local sockets bound on the library's UDP client, and the one connection to the server.
#pragma once

#include <memory>
#include <vector>

#include "schandler/voice_transport.h"

class UDPClient;

// Null when no socket could be bound on the port. `timing` null: the transport's defaults.
std::unique_ptr<VoiceTransport> makePacketHandlerTransport(UDPClient& client, SCBody& body, int port,
                                                           const TransportTiming* timing = nullptr);
