// A loopback push service for tests: an in-process gRPC server on 127.0.0.1 (port 0, plaintext)
// serving PushService.longPull. It records each call's "authorization" value, refuses tokens it
// does not know with UNAUTHENTICATED, plays a scripted opening per call (payloads, then an end
// status or an open stream), streams payloads sent later to the open stream of a token, ends
// streams with a chosen status and counts calls and open streams. Keep-alive pings without calls
// are allowed, as the client sends them.
//
// Every function may be called from any thread. Destruction ends every open stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cvtest::push {

enum class End { ok, unauthenticated, unavailable };

// What one call of a token does once it is open.
struct Call_Script {
    std::vector<std::string> payloads;  // each the `payload` bytes of one streamed Message
    std::optional<End> end;  // none: the stream stays open
};

class Push_Peer {
public:
    Push_Peer();
    ~Push_Peer();
    Push_Peer(const Push_Peer&) = delete;
    Push_Peer& operator=(const Push_Peer&) = delete;

    uint16_t port() const;
    std::string target() const;  // "127.0.0.1:<port>"

    void add_token(const std::string& token);
    // The next call of `token` not yet served plays this; queued in order. Unscripted calls
    // stay open and silent.
    void script_next_call(const std::string& token, Call_Script script);
    // Streams one payload on the newest open stream of `token`; false when none is open (unless
    // undelivered payloads are held, below).
    bool send(const std::string& token, const std::string& payload);
    // Ends the newest open stream of `token` with `end`; false when none is open.
    bool end_stream(const std::string& token, End end);
    // While `refusing` answers true, new calls end at once with UNAVAILABLE (a back end that is
    // down). It runs under the peer's lock: it must not call back into this peer.
    void set_refusal(std::function<bool()> refusing);
    // `send`, for other peers (the account service's notifier) to hold.
    std::function<bool(const std::string& token, const std::string& payload)> sender();

    // Each call's "authorization" value in arrival order (empty when it had none).
    std::vector<std::string> authorizations() const;
    // Keeps only the last `limit` authorization values (a peer that runs for days); calls()
    // still counts every call.
    void set_history_limit(size_t limit);
    // A push service that holds what it could not deliver: a payload sent to a known token with no
    // open stream waits (the last `limit` of them per token) and opens that token's next stream.
    // 0 (the default): nothing is held, send answers false.
    void set_hold_undelivered(size_t limit);
    size_t calls() const;
    size_t open_streams() const;
    // Bounded waits (they only bound a hang): until at least n calls arrived / exactly n streams
    // are open.
    bool wait_for_calls(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    bool wait_for_open_streams(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

}  // namespace cvtest::push
