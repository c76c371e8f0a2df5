/*
 * Runs a gRPC server on a loopback port whose streaming call stays open until something ends it.
 * longPull notes the caller's token, checks it, gathers scripted and held payloads into a Stream,
 * and then loops, writing what is queued. The test's methods never write to a client: they change
 * the shared state under one lock, and the serving thread does the rest. Streams end by script, by
 * end_stream, when the client goes away, or on destruction.
 */
#include "push_peer/push_peer.h"

#include <grpcpp/grpcpp.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "corvelant_push_grpc.grpc.pb.h"

namespace cvtest::push {

namespace proto = com::corvelant::push::proto;

namespace {

grpc::Status status_of(End end) {
    switch (end) {
    case End::ok:
        return grpc::Status::OK;
    case End::unauthenticated:
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "token rejected");
    case End::unavailable:
        break;
    }
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "push service unavailable");
}

// One open stream: what the test hands it, written by the serving thread.
struct Stream {
    std::deque<std::string> outgoing;
    // Unset while the stream is open. It takes effect only once outgoing is empty, so payloads
    // queued earlier still go out.
    std::optional<End> end;
};

}  // namespace

// State shared by the serving threads and the test, guarded by lock except for port and server,
// which the constructor sets.
struct Push_Peer::Impl final : proto::PushService::Service {
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::set<std::string> tokens;
    std::map<std::string, std::deque<Call_Script>> scripts;
    std::map<std::string, std::vector<std::shared_ptr<Stream>>> open;  // per token, oldest first
    std::vector<std::string> authorizations;
    size_t authorization_history = SIZE_MAX;
    // Payloads sent while a known token had no open stream, for its next one (0: none are held).
    size_t hold_limit = 0;
    std::map<std::string, std::deque<std::string>> held;
    size_t call_count = 0;
    std::function<bool()> refusing;
    size_t open_count = 0;
    bool stopping = false;
    int port = 0;
    std::unique_ptr<grpc::Server> server;

    grpc::Status longPull(grpc::ServerContext* context, const google::protobuf::Empty*,
                          grpc::ServerWriter<proto::Message>* writer) override {
        std::string token;
        auto found = context->client_metadata().find("authorization");
        // The metadata value is not null-terminated, so its size is needed. Without the header the
        // token stays empty, and is recorded that way.
        if (found != context->client_metadata().end()) token.assign(found->second.data(), found->second.size());

        std::unique_lock<std::mutex> guard(lock);
        // Counted before the token check, so rejected and refused calls count as well.
        ++call_count;
        if (authorization_history > 0) authorizations.push_back(token);
        if (authorizations.size() > authorization_history) authorizations.erase(authorizations.begin());
        changed.notify_all();
        if (!tokens.count(token)) return status_of(End::unauthenticated);
        // Asked with the lock held, so the function must not call back into this object's methods.
        // A refusal leaves scripts and held payloads for the next call.
        if (refusing && refusing()) return status_of(End::unavailable);
        auto stream = std::make_shared<Stream>();
        auto& queued = scripts[token];
        if (!queued.empty()) {
            for (auto& payload : queued.front().payloads) stream->outgoing.push_back(std::move(payload));
            stream->end = queued.front().end;
            queued.pop_front();
        }
        if (auto waiting = held.find(token); waiting != held.end()) {
            for (auto& payload : waiting->second) stream->outgoing.push_back(std::move(payload));
            held.erase(waiting);
        }
        // Held payloads are taken and the stream is registered under one hold of the lock, so
        // enqueue cannot slip a payload in between and strand it.
        open[token].push_back(stream);
        ++open_count;
        changed.notify_all();

        grpc::Status result = grpc::Status::OK;
        for (;;) {
            while (!stream->outgoing.empty()) {
                proto::Message message;
                message.set_payload(std::move(stream->outgoing.front()));
                stream->outgoing.pop_front();
                // Write can block, so the lock is let go and others may queue meanwhile; only this
                // thread takes payloads off, which keeps their order.
                guard.unlock();
                const bool written = writer->Write(message);
                guard.lock();
                if (!written) stream->end = End::unavailable;  // the client is gone
            }
            if (stream->end) {
                result = status_of(*stream->end);
                break;
            }
            if (stopping || context->IsCancelled()) {
                result = grpc::Status::CANCELLED;
                break;
            }
            // A cancelled call wakes nobody: the short period only decides how soon it is noticed.
            changed.wait_for(guard, std::chrono::milliseconds(20));
        }
        auto& streams = open[token];
        std::erase(streams, stream);
        --open_count;
        changed.notify_all();
        return result;
    }

    // Under `lock`.
    std::shared_ptr<Stream> newest(const std::string& token) {
        auto it = open.find(token);
        // An ended stream counts as none even before its thread has removed it, so nothing is
        // queued behind its end.
        if (it == open.end() || it->second.empty() || it->second.back()->end) return nullptr;
        return it->second.back();
    }
    bool enqueue(const std::string& token, const std::string& payload) {
        std::lock_guard<std::mutex> guard(lock);
        auto stream = newest(token);
        if (!stream && hold_limit > 0 && tokens.count(token)) {
            auto& waiting = held[token];
            waiting.push_back(payload);
            // With a limit of 2, payloads a, b and c leave b and c: the oldest is dropped. The
            // result is still true, meaning accepted rather than delivered.
            if (waiting.size() > hold_limit) waiting.pop_front();
            return true;
        }
        if (!stream) return false;
        stream->outgoing.push_back(payload);
        changed.notify_all();
        return true;
    }
};

Push_Peer::Push_Peer() : m_impl(std::make_shared<Impl>()) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_impl->port);
    builder.RegisterService(m_impl.get());
    // The client pings every 300 s on an idle stream, also without calls.
    builder.AddChannelArgument("grpc.keepalive_permit_without_calls", 1);
    // 10 s is well below the client's 300 s, so its pings are not too early, and 0 strikes means
    // that early ones never close the connection.
    builder.AddChannelArgument("grpc.http2.min_ping_interval_without_data_ms", 10000);
    builder.AddChannelArgument("grpc.http2.max_ping_strikes", 0);
    m_impl->server = builder.BuildAndStart();
}

Push_Peer::~Push_Peer() {
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        // Set before Shutdown, so open calls return by themselves; otherwise they would run until
        // its 5 s deadline cancels them.
        m_impl->stopping = true;
        m_impl->changed.notify_all();
    }
    m_impl->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    m_impl->server->Wait();
}

uint16_t Push_Peer::port() const { return static_cast<uint16_t>(m_impl->port); }

std::string Push_Peer::target() const { return "127.0.0.1:" + std::to_string(m_impl->port); }

void Push_Peer::add_token(const std::string& token) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->tokens.insert(token);
}

void Push_Peer::set_refusal(std::function<bool()> refusing) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->refusing = std::move(refusing);
}

void Push_Peer::script_next_call(const std::string& token, Call_Script script) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->scripts[token].push_back(std::move(script));
}

bool Push_Peer::send(const std::string& token, const std::string& payload) { return m_impl->enqueue(token, payload); }

bool Push_Peer::end_stream(const std::string& token, End end) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    auto stream = m_impl->newest(token);
    if (!stream) return false;
    stream->end = end;
    m_impl->changed.notify_all();
    return true;
}

std::function<bool(const std::string&, const std::string&)> Push_Peer::sender() {
    // A weak pointer, so the function may outlive the peer and then just returns false.
    std::weak_ptr<Impl> weak = m_impl;
    return [weak](const std::string& token, const std::string& payload) {
        auto impl = weak.lock();
        return impl && impl->enqueue(token, payload);
    };
}

std::vector<std::string> Push_Peer::authorizations() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->authorizations;
}

size_t Push_Peer::calls() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->call_count;
}

void Push_Peer::set_hold_undelivered(size_t limit) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->hold_limit = limit;
    if (limit == 0) m_impl->held.clear();
}

void Push_Peer::set_history_limit(size_t limit) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->authorization_history = limit;
    auto& kept = m_impl->authorizations;
    // Drops the oldest: 5 kept with a limit of 2 erases the first 3. The check also keeps the huge
    // default limit away from the cast.
    if (kept.size() > limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
}

size_t Push_Peer::open_streams() const {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->open_count;
}

bool Push_Peer::wait_for_calls(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(m_impl->lock);
    return m_impl->changed.wait_for(guard, limit, [&] { return m_impl->call_count >= n; });
}

bool Push_Peer::wait_for_open_streams(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(m_impl->lock);
    // Unlike call_count, this count also falls and must match exactly, so waiting for 0 tells that
    // all streams have ended.
    return m_impl->changed.wait_for(guard, limit, [&] { return m_impl->open_count == n; });
}

}  // namespace cvtest::push
