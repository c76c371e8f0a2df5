// The scripted server side on the loopback voice peer: every command a client sends over UDP goes
// to the ServerScript under the client's connection number (its session), whose answers the peer
// sends back, and whose notices for other clients go to them; a client the peer loses (time-out)
// is announced to the others as leaving. After "clientek" the peer switches that client to the
// agreed keys, as the client does (unless the script's faults make it keyless: then it answers
// "clientinit" without reading it, under the default keys).
//
// Answers are sent in order from a thread of their own, so the peer keeps taking
// acknowledgements while it compresses and queues a large view, and sends as fast as the client
// acknowledges.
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
    // Waits until every answer and notice queued so far was handed to the peer.
    void drain();
    // Sends the "tokenlist" answers the script held back, and holds no more.
    void releaseTokenLists();

private:
    struct Sender;
    std::shared_ptr<ServerScript> m_script;
    std::shared_ptr<Sender> m_sender;
    std::unique_ptr<voicepeer::VoicePeer> m_peer;
};

}  // namespace voice_script
