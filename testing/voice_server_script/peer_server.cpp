#include "voice_server_script/peer_server.h"

namespace voice_script {

PeerServer::PeerServer(Faults faults, voicepeer::Options options)
    : m_script(std::make_shared<ServerScript>(faults)), m_peer(std::make_unique<voicepeer::VoicePeer>(options)) {
    std::shared_ptr<ServerScript> script = m_script;
    m_peer->onCommand([script](voicepeer::VoicePeer& peer, const std::string& command) {
        std::vector<std::string> answers = script->answer(command);
        if (command.rfind("clientek ", 0) == 0) {
            std::vector<uint8_t> secret = script->sharedSecret();
            if (secret.size() == 64 && !script->faults().keyless)
                peer.startCrypto(script->sharedIv().data(), secret.data(), script->transcript().data());
        }
        // A keyless peer cannot read "clientinit"; it answers it blind.
        if (script->faults().keyless && command.rfind("clientek ", 0) == 0) answers = script->answer("clientinit");
        if (script->faults().moveBeforeInitServer && command.rfind("clientinit ", 0) == 0) {
            // Another loopback address where the system has it, else another port.
            if (!peer.moveTo("127.0.0.2")) (void)peer.moveTo("127.0.0.1");
        }
        for (const std::string& answer : answers) peer.sendCommand(answer);
    });
}

PeerServer::~PeerServer() {
    // The peer goes first: its thread may still be inside the script.
    m_peer.reset();
}

uint16_t PeerServer::port() const { return m_peer->endpoint().port; }

}  // namespace voice_script
