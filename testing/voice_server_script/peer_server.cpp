/*
 * Connects a VoicePeer to a ServerScript: each client command goes to the script, and its answers
 * are queued for a separate thread that sends them through the peer. Key changes, moves and voice
 * skip the queue and happen directly on the peer's thread. Lost sessions and released token lists
 * feed the same queue, so its order is the sending order.
 */
#include "voice_server_script/peer_server.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace voice_script {

// The answer queue and its thread. The peer outlives the thread (see the destructor).
struct PeerServer::Sender {
    struct Job {
        uint32_t connection = 0;
        std::string text;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Job> jobs;
    // True while a job has left the queue but its send has not returned; drain needs it besides
    // the empty queue.
    bool busy = false;
    bool stopping = false;
    voicepeer::VoicePeer* peer = nullptr;
    std::thread thread;

    void post(uint32_t connection, std::string text) {
        {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back({connection, std::move(text)});
        }
        changed.notify_all();
    }
    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stopping || !jobs.empty(); });
            // Jobs still queued at the stop are not sent.
            if (stopping) return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            // The send runs unlocked, so post does not wait for it and this lock is never held
            // while the peer's own is taken.
            guard.unlock();
            peer->sendCommandTo(job.connection, job.text);
            guard.lock();
            busy = false;
            changed.notify_all();
        }
    }
};

PeerServer::PeerServer(Faults faults, voicepeer::Options options)
    : m_script(std::make_shared<ServerScript>(faults)),
      m_sender(std::make_shared<Sender>()),
      m_peer(std::make_unique<voicepeer::VoicePeer>(options)) {
    // Set before the thread starts, as run reads it without the lock.
    m_sender->peer = m_peer.get();
    m_sender->thread = std::thread([sender = m_sender.get()] { sender->run(); });
    std::shared_ptr<ServerScript> script = m_script;
    std::shared_ptr<Sender> sender = m_sender;
    m_peer->onClientCommand([script, sender](voicepeer::VoicePeer& peer, uint32_t connection,
                                             const std::string& command) {
        // The script sees the command first; the secret looked up below is read after that.
        ServerScript::Replies replies = script->answerFrom(connection, command);
        // A prefix test: the space keeps out longer names, so "clientekx a" does not match.
        if (command.rfind("clientek ", 0) == 0) {
            // At once, before the next datagram: the client's following commands use the new keys.
            std::vector<uint8_t> secret = script->sharedSecret(connection);
            // startCryptoFor takes a 64-byte secret, so with any other size, also none, the
            // session keeps its present keys.
            if (secret.size() == 64 && !script->faults().keyless)
                peer.startCryptoFor(connection, script->sharedIv(connection).data(), secret.data(),
                                    script->transcript(connection).data());
        }
        // A keyless peer cannot read "clientinit"; it answers it blind.
        if (script->faults().keyless && command.rfind("clientek ", 0) == 0)
            replies = script->answerFrom(connection, "clientinit");
        // Moves before the answers are queued, so they leave from the new socket.
        if (script->faults().moveBeforeInitServer && command.rfind("clientinit ", 0) == 0) {
            // Another loopback address where the system has it, else another port.
            if (!peer.moveTo("127.0.0.2")) (void)peer.moveTo("127.0.0.1");
        }
        for (std::string& answer : replies.toSender) sender->post(connection, std::move(answer));
        for (auto& [other, notice] : replies.toOthers) sender->post(other, std::move(notice));
    });
    // Voice is relayed at once on the peer's thread, by the rules of voice_relay.h.
    m_peer->onClientVoice([script](voicepeer::VoicePeer& peer, uint32_t connection, const std::vector<uint8_t>& d) {
        constexpr size_t kClientHeader = 13;
        if (d.size() < kClientHeader) return;
        // A local copy, so `sender` can point into it while the relay runs.
        const std::vector<RelayClient> table = script->relayTable();
        const RelayClient* sender = nullptr;
        for (const auto& c : table)
            if (c.connection == connection) sender = &c;
        if (!sender) return;  // not in the view (yet)
        script->noteVoice(connection);
        ClientVoice voice;
        // Byte 12 holds the type in its low half and the flags in its high half: 0x81 gives type 1
        // and flags 0x80.
        voice.type = d[12] & 0x0F;
        voice.flags = d[12] & 0xF0;
        voice.payload.assign(d.begin() + kClientHeader, d.end());
        for (const RelayedVoice& r : relayVoice(voice, *sender, table))
            peer.sendVoiceTo(r.connection, r.type, r.flags, r.payload);
    });
    m_peer->onClientGone([script, sender](voicepeer::VoicePeer&, uint32_t connection) {
        for (auto& [other, notice] : script->sessionLost(connection)) sender->post(other, std::move(notice));
    });
}

// The sending thread uses the peer through a raw pointer, so it is joined before the peer is
// destroyed.
PeerServer::~PeerServer() {
    {
        std::lock_guard<std::mutex> guard(m_sender->lock);
        // Changed under the lock, or run could miss it between its test and its wait.
        m_sender->stopping = true;
    }
    m_sender->changed.notify_all();
    m_sender->thread.join();
    // The peer's thread may still be inside the script or post to the stopped queue.
    m_peer.reset();
}

// After a move this is the port of the new socket.
uint16_t PeerServer::port() const { return m_peer->endpoint().port; }

// Returns once each queued answer was handed to the peer, which does not mean that a client has
// received it.
void PeerServer::drain() {
    std::unique_lock<std::mutex> guard(m_sender->lock);
    m_sender->changed.wait(guard, [&] { return m_sender->jobs.empty() && !m_sender->busy; });
}

}  // namespace voice_script

namespace voice_script {

// Only queues the texts; call drain to wait until they are handed over.
void PeerServer::releaseTokenLists() {
    for (auto& [session, text] : m_script->releaseTokenLists()) m_sender->post(session, std::move(text));
}

}  // namespace voice_script
