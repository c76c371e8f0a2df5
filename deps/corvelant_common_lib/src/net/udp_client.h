// UDP client of the voice transport: an I/O context run by a pool of 1 to 30 threads, and the
// sockets bound on it. Every received datagram passes the receive hook and goes to the socket's
// receiver; every sent datagram passes the send hook first. Hooks get the addresses of the data
// pointer and the length and may replace both (the replacement must stay valid for the call).
//
// Threads: receivers are called on the pool's threads, one datagram of a socket at a time, with
// no lock of the socket held; sendTo may be called from any thread. A receiver is given either
// counted (weak reference: each call holds a strong one, so the receiver may be released, even
// from inside its own call, and goes when the call returns) or plain (the owner keeps it alive;
// detach then waits for a call in progress on another thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "net/source_endpoint.h"

namespace boost::asio {
class io_context;
}

class UdpSocket;

// Whoever takes the datagrams of a socket (the packet handler).
class DatagramReceiver {
public:
    virtual ~DatagramReceiver() = default;
    virtual void onDatagram(UdpSocket& socket, const SourceEndpoint& from, const uint8_t* data, size_t size) = 0;
};

class UDPClient {
public:
    using Hook = std::function<void(const uint8_t** data, size_t* length)>;
    static constexpr int kMinThreads = 1;
    static constexpr int kMaxThreads = 30;
    // Largest datagram read; anything longer arrives cut to this size plus one byte.
    static constexpr size_t kReceiveBufferSize = 2048;

    // The thread count is clamped to 1..30. The pool starts at once.
    explicit UDPClient(int threads, Hook receiveHook = {}, Hook sendHook = {});
    ~UDPClient();
    UDPClient(const UDPClient&) = delete;
    UDPClient& operator=(const UDPClient&) = delete;

    // Closes every socket and joins the pool; idempotent.
    void stop();

    // Binds a socket on the address text and port (0 for any free port); IPv6 sockets are
    // IPv6-only. Returns null and sets `error` when the bind fails.
    std::shared_ptr<UdpSocket> bind(const std::string& address, uint16_t port, DatagramReceiver* receiver,
                                    std::error_code& error);
    std::shared_ptr<UdpSocket> bind(const std::string& address, uint16_t port,
                                    std::weak_ptr<DatagramReceiver> receiver, std::error_code& error);

    boost::asio::io_context& context();
    int threadCount() const { return static_cast<int>(m_threads.size()); }

private:
    friend class UdpSocket;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::vector<std::thread> m_threads;
    Hook m_receiveHook;
    Hook m_sendHook;
};

class UdpSocket : public std::enable_shared_from_this<UdpSocket> {
public:
    ~UdpSocket();

    // Sends one datagram; false when the socket is closed or the system refuses it.
    bool sendTo(const SourceEndpoint& to, const uint8_t* data, size_t size);
    SourceEndpoint localEndpoint() const;
    SourceEndpoint::Family family() const { return m_family; }
    // Asks the system for a receive queue of `bytes` (it may grant less, up to its own cap); the
    // queue is what holds datagrams that arrive while the receiver is busy. Returns what was granted
    // (0 when the socket is closed).
    size_t setReceiveBufferBytes(size_t bytes);
    size_t receiveBufferBytes() const;
    void setReceiver(DatagramReceiver* receiver);
    void setReceiver(std::weak_ptr<DatagramReceiver> receiver);
    // Stops calls to `receiver`; no-op for another receiver. A plain receiver's call in progress on
    // another thread is waited for; a counted one's is not (it holds its own reference).
    void detach(DatagramReceiver* receiver);
    void close();

private:
    friend class UDPClient;
    struct Impl;
    UdpSocket(UDPClient& client, std::unique_ptr<Impl> impl, SourceEndpoint::Family family);
    void startReceive();

    UDPClient& m_client;
    std::unique_ptr<Impl> m_impl;
    SourceEndpoint::Family m_family;
    void deliver(const SourceEndpoint& from, const uint8_t* data, size_t size);

    // Guards the receiver fields; never held while a receiver runs.
    std::mutex m_receiverLock;
    std::condition_variable m_deliveryEnded;
    DatagramReceiver* m_receiver = nullptr;
    std::weak_ptr<DatagramReceiver> m_countedReceiver;  // set for a counted receiver
    bool m_counted = false;
    bool m_delivering = false;
    std::thread::id m_deliveringThread;
};

// What a handler socket asks for: a server may have 256 command packets of either priority in
// flight, and the handler may be digesting a large command while they arrive; the system's
// default queue (about 160 datagrams) would drop part of such a window, and each drop costs a
// resend time-out.
constexpr size_t kHandlerReceiveBufferBytes = 1 << 20;

// Binds the sockets of one connection handler: "0.0.0.0" and, when the system supports IPv6,
// "::" on the port, each with a receive queue of kHandlerReceiveBufferBytes (or what the system
// grants). Returns the bound ones, none when every bind failed.
std::vector<std::shared_ptr<UdpSocket>> bindHandlerSockets(UDPClient& client, DatagramReceiver* receiver,
                                                           uint16_t port);
std::vector<std::shared_ptr<UdpSocket>> bindHandlerSockets(UDPClient& client,
                                                           std::weak_ptr<DatagramReceiver> receiver, uint16_t port);

// Releases the socket layer's process-wide state at library end (nothing is held on Linux; kept
// so the library's shutdown order reads the same on every system).
void releaseUdpLayer();
