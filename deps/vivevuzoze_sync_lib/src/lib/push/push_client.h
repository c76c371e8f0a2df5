// Push_Client: one long-lived server stream from the account service's push endpoint, each
// pushed item's payload handed to the owner. Grpc_Push_Client runs it over gRPC on a thread of its
// own per start(): it presents the push token as the bare "authorization" metadata value, reads
// the stream for as long as it lasts, reconnects a pause after it breaks (doubled after each
// stream that broke soon, so a service that ends every stream cannot keep the client busy) and
// gives up for good when the service answers UNAUTHENTICATED. The channel is plaintext: the push
// service speaks nothing else.
//
// Loop states (per start): Connecting -> (call started) Initializing -> (read) Reading -> ...;
// a failed event asks for the call's status, pauses, and goes back to Connecting, which ends the
// loop when that status was UNAUTHENTICATED; the stop flag ends it at the top of an iteration.
//
// Every callback runs on the connection thread. The setters, start, stop and is_connected may be
// called from any thread except that one (start, stop and destruction would have to join it:
// start and stop throw std::system_error with resource_deadlock_would_occur instead).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace com::corvelant::push {

class Push_Client {
public:
    virtual ~Push_Client() = default;
    // True while a stream is established.
    virtual bool is_connected() const = 0;
    // (Re)starts the connection thread; the previous one is stopped and joined.
    virtual void start() = 0;
    // Ends the connection thread and waits for it.
    virtual void stop() = 0;
    // The payload bytes of one pushed item.
    virtual void set_on_message(std::function<void(const std::string&)> callback) = 0;
    // Every change of the connected flag, and every connection attempt.
    virtual void set_on_connection_changed(std::function<void()> callback) = 0;
    // Once, when the service refuses the token.
    virtual void set_on_token_rejected(std::function<void()> callback) = 0;
    // One diagnostic text of the loop.
    virtual void set_on_log(std::function<void(const std::string&)> callback) = 0;
};

// The loop's waits; tests shorten them.
struct Push_Client_Timing {
    std::chrono::milliseconds reconnect_pause{1000};  // after a broken stream, before its status is read
    std::chrono::milliseconds event_wait{30000};  // longest wait for one event of the stream
    std::chrono::milliseconds reconnect_pause_max{240000};  // where the doubling stops
    std::chrono::milliseconds stable_stream{300000};  // a stream open this long starts the pauses anew
};

// The pause after a broken stream: the first one after a stream that stayed open at least
// `stable_stream` (or with none before), else twice the one before, at most `reconnect_pause_max`.
// `previous` is zero before the first break.
std::chrono::milliseconds next_reconnect_pause(std::chrono::milliseconds previous,
                                               std::chrono::steady_clock::duration stream_lasted,
                                               const Push_Client_Timing& timing);

class Grpc_Push_Client final : public Push_Client {
public:
    // `target` is "host:port" without scheme. Nothing is sent until start().
    Grpc_Push_Client(std::string target, std::string token, Push_Client_Timing timing = {});
    ~Grpc_Push_Client() override;
    Grpc_Push_Client(const Grpc_Push_Client&) = delete;
    Grpc_Push_Client& operator=(const Grpc_Push_Client&) = delete;

    bool is_connected() const override;
    void start() override;
    void stop() override;
    void set_on_message(std::function<void(const std::string&)> callback) override;
    void set_on_connection_changed(std::function<void()> callback) override;
    void set_on_token_rejected(std::function<void()> callback) override;
    void set_on_log(std::function<void(const std::string&)> callback) override;

    struct Shared;
    struct Connection;

private:
    // Throws when called on the current connection's own thread.
    void refuse_own_thread() const;

    const std::shared_ptr<Shared> m_shared;  // target, token, credentials, callbacks: also the thread's
    mutable std::mutex m_connection_lock;  // guards the pointer only; never held while joining
    std::shared_ptr<Connection> m_connection;
};

}  // namespace com::corvelant::push
