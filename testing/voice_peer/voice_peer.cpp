/*
 * Datagrams enter through onDatagram, which applies the faults of the incoming direction and hands
 * each surviving copy to process. There an INIT1 packet goes through a short-lived endpoint to
 * handleInit1, which answers puzzles and creates or replaces clients, while other packets go to
 * the session of the sender's address. What a session sends passes through sendRaw, where the
 * outgoing faults apply. One mutex guards clients, counters, handlers and sockets; handlers run
 * after it is released, so they can call the peer's public members. A repeating timer ticks the
 * sessions and retires those that time out.
 */
#include "voice_peer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <ctime>
#include <iterator>
#include <map>

#include "net/udp_client.h"
#include "packet/init1.h"
#include "packet/packet_header.h"
#include "packet/transport_endpoint.h"

namespace voicepeer {

using namespace cvtransport;
namespace asio = boost::asio;

namespace {
// Monotonic, so a change of the system clock moves no session timing; puzzle times come from
// unixNow instead.
uint64_t nowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}
size_t mtuOf(const SourceEndpoint& e) { return e.family == SourceEndpoint::Family::IPv6 ? kMtuIpv6 : kMtuIpv4; }
}  // namespace

struct VoicePeer::Impl : DatagramReceiver {
    // One accepted client: its address, the INIT1 random that identifies its attempt, and its session.
    struct Client {
        uint32_t number = 0;
        SourceEndpoint address;
        uint32_t random = 0;
        std::unique_ptr<TransportEndpoint> session;
    };

    VoicePeer& owner;
    Options options;
    std::unique_ptr<UDPClient> udp;
    // Declared after `udp` so that it is destroyed before the context it runs on.
    std::unique_ptr<asio::steady_timer> timer;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::shared_ptr<UdpSocket> socket;  // sends from here
    // Holds a share of each socket bound so far, so moveTo does not give up the previous one.
    std::vector<std::shared_ptr<UdpSocket>> sockets;
    // Drawn once per peer. A step 2 is checked with the secret its step 1 was made from, so a
    // change would invalidate the puzzles already handed out.
    std::array<uint8_t, 32> secret{};

    bool accepted = false;
    std::map<uint32_t, Client> clients;  // by connection number; the last one is the latest
    uint32_t nextNumber = 1;
    std::string init1Command;
    uint64_t init1RejectedCount = 0;
    uint64_t staleCount = 0;
    uint64_t answerCount = 0;
    std::array<uint64_t, size_t(DropReason::Count)> outsideDrops{};  // also those of sessions gone

    // These lists grow for the peer's whole life and outlast the clients that filled them.
    std::vector<std::string> commands;
    std::vector<std::vector<uint8_t>> voice;
    CommandHandler commandHandler;
    ClientCommandHandler clientCommandHandler;
    VoiceHandler voiceHandler;
    ClientVoiceHandler clientVoiceHandler;
    GoneHandler goneHandler;

    Faults toClient;
    Faults fromClient;
    // One generator per direction, so traffic one way does not shift the random draws of the
    // other.
    std::mt19937 rngTo{1};
    std::mt19937 rngFrom{1};

    Impl(VoicePeer& o, Options opts) : owner(o), options(std::move(opts)) {
        std::random_device rd;
        for (auto& b : secret) b = static_cast<uint8_t>(rd());
        udp = std::make_unique<UDPClient>(1);
        timer = std::make_unique<asio::steady_timer>(udp->context());
    }

    // The I/O has to end before the members go: the timer, the receiver and the delayed jobs all
    // use this object through a raw pointer.
    ~Impl() override { udp->stop(); }

    // Under `lock`.
    Client* byAddress(const SourceEndpoint& from) {
        // An address occurs at most once, because handleInit1 retires its old client before it
        // adds the new one.
        for (auto& [number, c] : clients)
            if (c.address == from) return &c;
        return nullptr;
    }
    Client* byNumber(uint32_t number) {
        auto it = clients.find(number);
        return it == clients.end() ? nullptr : &it->second;
    }
    // Numbers only rise, so the highest key is the latest acceptance. With 1, 2 and 3 connected,
    // losing 3 makes 2 the latest.
    Client* latest() { return clients.empty() ? nullptr : &clients.rbegin()->second; }
    // Call under `lock`. The session's drop counts are added to outsideDrops first, so the totals
    // of drops() do not fall when a client goes. The number is put in `gone` for the caller to
    // report once the lock is released. The iterator and any Client pointer to this entry are
    // invalid afterwards.
    void retire(std::map<uint32_t, Client>::iterator it, std::vector<uint32_t>& gone) {
        const auto& d = it->second.session->drops();
        for (size_t i = 0; i < d.size(); ++i) outsideDrops[i] += d[i];
        gone.push_back(it->first);
        clients.erase(it);
    }

    // Applies the faults of one direction: how many copies, and each copy's delay.
    std::vector<uint32_t> plan(Faults& f, std::mt19937& rng) {
        // A share of 0 draws no number, so turning a fault on or off changes which draws the
        // others get, even with the same seed.
        std::uniform_real_distribution<double> u(0, 1);
        if (f.loss > 0 && u(rng) < f.loss) return {};
        // With delay_ms 20, reorder_delay_ms 5, a duplicate drawn and only the second copy held
        // back, the result is {20, 25}. An empty result means the datagram is lost.
        std::vector<uint32_t> delays(f.duplicate > 0 && u(rng) < f.duplicate ? 2 : 1, f.delay_ms);
        for (auto& d : delays)
            if (f.reorder > 0 && u(rng) < f.reorder) d += f.reorder_delay_ms;
        return delays;
    }

    // The handler holds a share of its own timer, which keeps it alive until it fires. The job
    // never runs inside this call, so a caller may hold `lock` even when the job takes it.
    void later(uint32_t delay_ms, std::function<void()> job) {
        auto t = std::make_shared<asio::steady_timer>(udp->context());
        t->expires_after(std::chrono::milliseconds(delay_ms));
        t->async_wait([t, job = std::move(job)](const boost::system::error_code& ec) {
            if (!ec) job();
        });
    }

    // Under `lock`.
    void sendRaw(const SourceEndpoint& to, const uint8_t* data, size_t size) {
        for (uint32_t delay : plan(toClient, rngTo)) {
            if (delay == 0) {
                (void)socket->sendTo(to, data, size);
                continue;
            }
            // The caller's buffer is only good for this call, so a delayed copy needs bytes of its
            // own.
            auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
            later(delay, [this, to, bytes] {
                // The socket is read when the delay ends: a datagram held back across a moveTo
                // leaves from the new address.
                std::lock_guard g(lock);
                (void)socket->sendTo(to, bytes->data(), bytes->size());
            });
        }
    }

    void onDatagram(UdpSocket&, const SourceEndpoint& from, const uint8_t* data, size_t size) override {
        std::vector<uint32_t> delays;
        {
            // Held only for the draw, since process takes the same non-recursive mutex itself.
            std::lock_guard g(lock);
            delays = plan(fromClient, rngFrom);
        }
        for (uint32_t delay : delays) {
            if (delay == 0) {
                process(from, std::vector<uint8_t>(data, data + size));
            } else {
                auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
                later(delay, [this, from, bytes] { process(from, *bytes); });
            }
        }
    }

    // Takes one datagram in three stages: update the state under the lock, copy the handlers under
    // the lock, then call them without it. What the handlers need is collected in local lists in
    // between.
    void process(const SourceEndpoint& from, std::vector<uint8_t> d) {
        std::vector<std::pair<uint32_t, std::string>> newCommands;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> newVoice;
        std::vector<uint32_t> gone;
        {
            std::lock_guard g(lock);
            const uint64_t now = nowMs();
            // The size test comes first so that byte 12, which carries the type, is read only from
            // a datagram with a full client header. INIT1 skips the address lookup, as a known
            // address may start over.
            const bool isInit1 = d.size() >= kClientHeaderSize && (d[12] & kTypeMask) == uint8_t(PacketType::Init1);
            Client* client = isInit1 ? nullptr : byAddress(from);
            if (isInit1) {
                // Only unpacks this packet and carries a possible step 1 answer, so an address has
                // no session before its step 2 passes.
                TransportEndpoint gate(Role::Server, mtuOf(from), options.timing.endpoint,
                                       [this, from](const uint8_t* p, size_t n) { sendRaw(from, p, n); });
                Deliveries out;
                DropReason why{};
                if (gate.receive(d.data(), d.size(), now, out, why) && out.has_init1)
                    handleInit1(gate, from, out.init1, gone);
                else
                    ++init1RejectedCount;
            } else if (client) {
                Deliveries out;
                DropReason why{};
                if (client->session->receive(d.data(), d.size(), now, out, why)) {
                    for (auto& c : out.commands) {
                        // Copied here before the text is moved into the handler list below.
                        commands.push_back(c.text);
                        newCommands.emplace_back(client->number, std::move(c.text));
                    }
                    if (out.voice) {
                        voice.emplace_back(out.voice->data, out.voice->data + out.voice->size);
                        newVoice.emplace_back(client->number, voice.back());
                    }
                }
            } else {
                // Before the first acceptance a stray packet counts as NotReady; from then on as
                // UnknownSender, even if no client is left.
                ++outsideDrops[size_t(accepted ? DropReason::UnknownSender : DropReason::NotReady)];
            }
        }
        // Waiters are woken before the handlers run, so a test can see a command in commands()
        // whose handler has not finished or even started.
        changed.notify_all();
        CommandHandler ch;
        ClientCommandHandler cch;
        VoiceHandler vh;
        ClientVoiceHandler cvh;
        GoneHandler gh;
        {
            // Copies let a handler install another one while it runs; the replacement takes effect
            // with the next datagram.
            std::lock_guard g(lock);
            ch = commandHandler;
            cch = clientCommandHandler;
            vh = voiceHandler;
            cvh = clientVoiceHandler;
            gh = goneHandler;
        }
        for (uint32_t number : gone)
            if (gh) gh(owner, number);
        for (auto& [number, c] : newCommands) {
            if (cch) cch(owner, number, c);
            if (ch) ch(owner, c);
        }
        for (auto& [number, v] : newVoice) {
            if (cvh) cvh(owner, number, v);
            if (vh) vh(owner, v);
        }
    }

    // Under `lock`. The challenge is recomputed from the secret, so nothing is kept before step 2.
    void handleInit1(TransportEndpoint& gate, const SourceEndpoint& from, const std::vector<uint8_t>& payload,
                     std::vector<uint32_t>& gone) {
        const auto step = init1::stepOf(payload.data(), payload.size());
        if (step == 0) {
            init1::Step0 m;
            if (!init1::decode(payload.data(), payload.size(), m) || m.version != init1::kVersion) {
                ++init1RejectedCount;
                return;
            }
            init1::Step1 answer;
            answer.random = m.random;
            answer.difficulty = options.puzzle_difficulty;
            // Set before the challenge, which is computed from it. The step 2 check judges the age
            // of the solution by this time.
            answer.server_time = unixNow();
            answer.challenge = init1::makeChallenge(secret, from.toString(), m.random, answer.server_time);
            gate.sendInit1(init1::encode(answer));
            ++answerCount;
            return;
        }
        init1::Step2 m;
        if (step != 2 || !init1::decode(payload.data(), payload.size(), m)) {
            ++init1RejectedCount;
            return;
        }
        const auto verdict = init1::checkStep2(m, secret, from.toString(), options.puzzle_difficulty, unixNow(),
                                               options.puzzle_lifetime_s);
        if (verdict != init1::Step2Check::Ok) {
            ++init1RejectedCount;
            // A stale solution counts in both counters, so staleCount is a part of
            // init1RejectedCount.
            if (verdict == init1::Step2Check::Stale) ++staleCount;
            return;
        }
        if (Client* known = byAddress(from)) {
            // Without this return a resent step 2 would replace the session it had just created. A
            // different random means a new attempt: client 1 is retired and the address returns as
            // client 2.
            if (known->random == m.random) return;  // a repeated step 2
            retire(clients.find(known->number), gone);  // the same address starts over
        }
        accepted = true;
        init1Command = m.command;
        Client& c = clients[nextNumber];
        c.number = nextNumber++;
        c.address = from;
        c.random = m.random;
        // The session calls this back while it is being used, and sendRaw needs `lock`, so every
        // call that may send must be made with the lock held.
        c.session = std::make_unique<TransportEndpoint>(Role::Server, mtuOf(from), options.timing.endpoint,
                                                        [this, from](const uint8_t* p, size_t n) { sendRaw(from, p, n); });
        c.session->setCompressCommands(options.compressCommands);
        c.session->tick(nowMs());
    }

    // Runs under `lock` from handleInit1, so a unix_clock function must not call the peer's public
    // members: they take the same mutex.
    uint32_t unixNow() const {
        return options.unix_clock ? options.unix_clock() : static_cast<uint32_t>(std::time(nullptr));
    }

    // Each run arms the next one after the gone handlers return, so a slow handler stretches the
    // interval. A cancelled wait ends the chain.
    void armTimer() {
        timer->expires_after(std::chrono::milliseconds(options.timing.tick_ms));
        timer->async_wait([this](const boost::system::error_code& ec) {
            if (ec) return;
            std::vector<uint32_t> gone;
            GoneHandler gh;
            {
                std::lock_guard g(lock);
                const uint64_t now = nowMs();
                for (auto it = clients.begin(); it != clients.end();) {
                    // Taken before retire can erase `it`.
                    auto next = std::next(it);
                    // Silence or an unacknowledged command past the time-out: the client is gone.
                    if (!it->second.session->tick(now)) retire(it, gone);
                    it = next;
                }
                gh = goneHandler;
            }
            for (uint32_t number : gone)
                if (gh) gh(owner, number);
            armTimer();
        });
    }
};

// Throws std::system_error when the address cannot be bound. The timer starts only after the
// socket is in place, since a tick may send.
VoicePeer::VoicePeer(Options options) : m_impl(std::make_unique<Impl>(*this, std::move(options))) {
    std::error_code ec;
    auto s = m_impl->udp->bind(m_impl->options.address, m_impl->options.port, m_impl.get(), ec);
    if (!s) throw std::system_error(ec, "voice peer cannot bind");
    (void)s->setReceiveBufferBytes(m_impl->options.receive_buffer_bytes);
    m_impl->socket = s;
    m_impl->sockets.push_back(s);
    m_impl->armTimer();
}

// Defined here, where Impl is complete, as unique_ptr needs for its deletion.
VoicePeer::~VoicePeer() = default;

SourceEndpoint VoicePeer::endpoint() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->socket->localEndpoint();
}

void VoicePeer::onCommand(CommandHandler handler) {
    std::lock_guard g(m_impl->lock);
    m_impl->commandHandler = std::move(handler);
}

void VoicePeer::onClientCommand(ClientCommandHandler handler) {
    std::lock_guard g(m_impl->lock);
    m_impl->clientCommandHandler = std::move(handler);
}

void VoicePeer::onClientGone(GoneHandler handler) {
    std::lock_guard g(m_impl->lock);
    m_impl->goneHandler = std::move(handler);
}

void VoicePeer::onVoice(VoiceHandler handler) {
    std::lock_guard g(m_impl->lock);
    m_impl->voiceHandler = std::move(handler);
}

// Does nothing when no client is connected; a failure to send is not reported.
void VoicePeer::sendCommand(const std::string& text, bool low) {
    std::lock_guard g(m_impl->lock);
    if (auto* c = m_impl->latest()) (void)c->session->sendCommand(text, low, nowMs());
}

void VoicePeer::sendCommandTo(uint32_t connection, const std::string& text, bool low) {
    std::lock_guard g(m_impl->lock);
    if (auto* c = m_impl->byNumber(connection)) (void)c->session->sendCommand(text, low, nowMs());
}

void VoicePeer::onClientVoice(ClientVoiceHandler handler) {
    std::lock_guard g(m_impl->lock);
    m_impl->clientVoiceHandler = std::move(handler);
}

// Any type other than 1 goes out as plain voice.
void VoicePeer::sendVoiceTo(uint32_t connection, uint8_t type, uint8_t flags, const std::vector<uint8_t>& payload) {
    std::lock_guard g(m_impl->lock);
    if (auto* c = m_impl->byNumber(connection))
        c->session->sendUnreliable(type == 1 ? PacketType::VoiceWhisper : PacketType::Voice, flags, payload.data(),
                                   payload.size());
}

void VoicePeer::sendVoice(uint16_t talker, uint16_t voicePacketId, uint8_t codec, const std::vector<uint8_t>& data,
                          bool whisper) {
    // Five bytes precede the voice data: packet id at 0, talker at 2, codec at 4. Three bytes of
    // data give a payload of 8.
    std::vector<uint8_t> payload(5);
    putU16(payload.data(), voicePacketId);
    putU16(payload.data() + 2, talker);
    payload[4] = codec;
    payload.insert(payload.end(), data.begin(), data.end());
    std::lock_guard g(m_impl->lock);
    if (auto* c = m_impl->latest())
        c->session->sendUnreliable(whisper ? PacketType::VoiceWhisper : PacketType::Voice, 0, payload.data(),
                                        payload.size());
}

void VoicePeer::startCrypto(const uint8_t sharedIv[64], const uint8_t secret[64], const uint8_t transcript[32],
                            uint8_t secretType) {
    std::lock_guard g(m_impl->lock);
    if (auto* c = m_impl->latest()) c->session->startCrypto(secretType, sharedIv, secret, transcript);
}

void VoicePeer::startCryptoFor(uint32_t connection, const uint8_t sharedIv[64], const uint8_t secret[64],
                               const uint8_t transcript[32], uint8_t secretType) {
    std::lock_guard g(m_impl->lock);
    if (auto* c = m_impl->byNumber(connection)) c->session->startCrypto(secretType, sharedIv, secret, transcript);
}

// Seeds the generator again even for equal faults, so the draws restart from the beginning.
// Datagrams already delayed keep their delay.
void VoicePeer::setFaultsToClient(const Faults& faults) {
    std::lock_guard g(m_impl->lock);
    m_impl->toClient = faults;
    m_impl->rngTo.seed(faults.seed);
}

void VoicePeer::setFaultsFromClient(const Faults& faults) {
    std::lock_guard g(m_impl->lock);
    m_impl->fromClient = faults;
    m_impl->rngFrom.seed(faults.seed);
}

// Sessions keep their keys and counters, because they send through sendRaw, which looks up the
// current socket. When the bind fails, the peer goes on with the old one.
bool VoicePeer::moveTo(const std::string& address, uint16_t port) {
    std::error_code ec;
    auto s = m_impl->udp->bind(address, port, m_impl.get(), ec);
    if (!s) return false;
    std::lock_guard g(m_impl->lock);
    m_impl->socket = s;
    m_impl->sockets.push_back(s);
    return true;
}

std::vector<uint32_t> VoicePeer::connections() const {
    std::lock_guard g(m_impl->lock);
    std::vector<uint32_t> out;
    for (const auto& [number, c] : m_impl->clients) out.push_back(number);
    return out;
}

std::vector<std::string> VoicePeer::commands() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->commands;
}

size_t VoicePeer::commandCount() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->commands.size();
}

std::vector<std::vector<uint8_t>> VoicePeer::voicePackets() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->voice;
}

bool VoicePeer::clientAccepted() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->accepted;
}

std::string VoicePeer::init1Command() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->init1Command;
}

uint64_t VoicePeer::init1Rejected() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->init1RejectedCount;
}

uint64_t VoicePeer::init1Answers() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->answerCount;
}

uint64_t VoicePeer::staleSolutions() const {
    std::lock_guard g(m_impl->lock);
    return m_impl->staleCount;
}

// Adds the live sessions' counts to those of retired sessions and of packets that belonged to no
// client.
uint64_t VoicePeer::drops(DropReason reason) const {
    std::lock_guard g(m_impl->lock);
    uint64_t n = m_impl->outsideDrops[size_t(reason)];
    for (const auto& [number, c] : m_impl->clients) n += c.session->drops()[size_t(reason)];
    return n;
}

bool VoicePeer::waitFor(const std::function<bool()>& done, uint32_t timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock g(m_impl->lock);
    while (true) {
        // `done` runs unlocked because it usually calls members such as commandCount(), which take
        // the mutex. A wake-up that falls between the check and the wait is lost, and the 5 ms
        // bound makes up for it. With a time-out of 12 ms and no datagrams, the waits are about 5,
        // 5 and 2 ms, then `done` decides once more.
        g.unlock();
        if (done()) return true;
        g.lock();
        // Woken by every datagram the peer takes; the short bound also covers client-side state.
        if (m_impl->changed.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(5))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            g.unlock();
            return done();
        }
    }
}

}  // namespace voicepeer
