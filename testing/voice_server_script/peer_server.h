// The scripted server side on the loopback voice peer: every command the client sends over UDP
// goes to a ServerScript, whose answers the peer sends back; after "clientek" the peer switches
// to the agreed keys, as the client does (unless the script's faults make it keyless: then it
// answers "clientinit" without reading it, under the default keys).
#pragma once

#include <memory>

#include "voice_peer.h"
#include "voice_server_script/voice_server_script.h"

namespace voice_script {

class PeerServer {
public:
    explicit PeerServer(Faults faults = {}, voicepeer::Options options = {});
    ~PeerServer();

    voicepeer::VoicePeer& peer() { return *m_peer; }
    ServerScript& script() { return *m_script; }
    uint16_t port() const;

private:
    std::shared_ptr<ServerScript> m_script;
    std::unique_ptr<voicepeer::VoicePeer> m_peer;
};

}  // namespace voice_script
