#include "net/udp_client.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <algorithm>
#include <mutex>

#include "corvelog/log.h"
#include "threads/library_thread.h"

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

SourceEndpoint toSource(const udp::endpoint& e) {
    SourceEndpoint s;
    s.port = e.port();
    if (e.address().is_v4()) {
        s.family = SourceEndpoint::Family::IPv4;
        const auto b = e.address().to_v4().to_bytes();
        std::copy(b.begin(), b.end(), s.address.begin());
    } else {
        s.family = SourceEndpoint::Family::IPv6;
        const auto v6 = e.address().to_v6();
        const auto b = v6.to_bytes();
        std::copy(b.begin(), b.end(), s.address.begin());
        s.scopeId = static_cast<uint32_t>(v6.scope_id());
    }
    return s;
}

udp::endpoint toAsio(const SourceEndpoint& s) {
    if (s.family == SourceEndpoint::Family::IPv6) {
        asio::ip::address_v6::bytes_type b;
        std::copy(s.address.begin(), s.address.end(), b.begin());
        return {asio::ip::address_v6(b, s.scopeId), s.port};
    }
    asio::ip::address_v4::bytes_type b;
    std::copy(s.address.begin(), s.address.begin() + 4, b.begin());
    return {asio::ip::address_v4(b), s.port};
}

}  // namespace

struct UDPClient::Impl {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
    std::mutex socketsLock;
    std::vector<std::weak_ptr<UdpSocket>> sockets;
    bool stopped = false;
};

struct UdpSocket::Impl {
    explicit Impl(asio::io_context& ctx) : socket(ctx) {}
    udp::socket socket;
    // The socket object is not safe for concurrent use: every call on it (starting a receive,
    // sending, closing) holds this lock. It is never held while the receiver runs.
    std::mutex socketLock;
    udp::endpoint from;
    uint8_t buffer[UDPClient::kReceiveBufferSize + 1];
};

UDPClient::UDPClient(int threads, Hook receiveHook, Hook sendHook)
    : m_impl(std::make_unique<Impl>()), m_receiveHook(std::move(receiveHook)), m_sendHook(std::move(sendHook)) {
    const int n = std::clamp(threads, kMinThreads, kMaxThreads);
    for (int i = 0; i < n; ++i)
        m_threads.emplace_back([this] {
            library_thread::Scope mark;
            m_impl->context.run();
        });
}

UDPClient::~UDPClient() { stop(); }

void UDPClient::stop() {
    std::vector<std::shared_ptr<UdpSocket>> sockets;
    {
        std::lock_guard lock(m_impl->socketsLock);
        if (m_impl->stopped) return;
        m_impl->stopped = true;
        for (auto& w : m_impl->sockets)
            if (auto s = w.lock()) sockets.push_back(std::move(s));
        m_impl->sockets.clear();
    }
    for (auto& s : sockets) s->close();
    m_impl->guard.reset();
    m_impl->context.stop();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

asio::io_context& UDPClient::context() { return m_impl->context; }

std::shared_ptr<UdpSocket> UDPClient::bind(const std::string& address, uint16_t port, DatagramReceiver* receiver,
                                           std::error_code& error) {
    auto socket = bind(address, port, std::weak_ptr<DatagramReceiver>(), error);
    if (socket && receiver) socket->setReceiver(receiver);
    return socket;
}

std::shared_ptr<UdpSocket> UDPClient::bind(const std::string& address, uint16_t port,
                                           std::weak_ptr<DatagramReceiver> receiver, std::error_code& error) {
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    auto impl = std::make_unique<UdpSocket::Impl>(m_impl->context);
    const udp::endpoint local(ip, port);
    impl->socket.open(local.protocol(), ec);
    if (!ec && ip.is_v6()) impl->socket.set_option(asio::ip::v6_only(true), ec);
    if (!ec) impl->socket.bind(local, ec);
    if (ec) {
        error = std::error_code(ec.value(), std::system_category());
        return nullptr;
    }
    const auto family = ip.is_v6() ? SourceEndpoint::Family::IPv6 : SourceEndpoint::Family::IPv4;
    std::shared_ptr<UdpSocket> socket(new UdpSocket(*this, std::move(impl), family));
    if (!receiver.expired()) socket->setReceiver(std::move(receiver));
    {
        std::lock_guard lock(m_impl->socketsLock);
        if (m_impl->stopped) {
            error = std::make_error_code(std::errc::operation_canceled);
            return nullptr;
        }
        m_impl->sockets.push_back(socket);
    }
    socket->startReceive();
    error.clear();
    return socket;
}

UdpSocket::UdpSocket(UDPClient& client, std::unique_ptr<Impl> impl, SourceEndpoint::Family family)
    : m_client(client), m_impl(std::move(impl)), m_family(family) {}

UdpSocket::~UdpSocket() = default;

void UdpSocket::startReceive() {
    auto self = shared_from_this();
    std::lock_guard lock(m_impl->socketLock);
    if (!m_impl->socket.is_open()) return;
    m_impl->socket.async_receive_from(
        asio::buffer(m_impl->buffer, sizeof m_impl->buffer), m_impl->from,
        [self](const boost::system::error_code& ec, size_t size) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                const uint8_t* data = self->m_impl->buffer;
                size_t length = size;
                if (self->m_client.m_receiveHook) self->m_client.m_receiveHook(&data, &length);
                if (data) self->deliver(toSource(self->m_impl->from), data, length);
            }
            // Errors of one datagram (an ICMP answer to an earlier send) do not stop reading.
            self->startReceive();
        });
}

bool UdpSocket::sendTo(const SourceEndpoint& to, const uint8_t* data, size_t size) {
    if (m_client.m_sendHook) m_client.m_sendHook(&data, &size);
    if (!data) return false;
    boost::system::error_code ec;
    std::lock_guard lock(m_impl->socketLock);
    if (!m_impl->socket.is_open()) return false;
    m_impl->socket.send_to(asio::buffer(data, size), toAsio(to), 0, ec);
    return !ec;
}

SourceEndpoint UdpSocket::localEndpoint() const {
    std::lock_guard lock(m_impl->socketLock);
    boost::system::error_code ec;
    const auto e = m_impl->socket.local_endpoint(ec);
    return ec ? SourceEndpoint{} : toSource(e);
}

void UdpSocket::deliver(const SourceEndpoint& from, const uint8_t* data, size_t size) {
    std::shared_ptr<DatagramReceiver> keep;  // released after the call, outside the lock
    DatagramReceiver* receiver;
    {
        std::lock_guard lock(m_receiverLock);
        receiver = m_receiver;
        if (m_counted) {
            keep = m_countedReceiver.lock();
            if (!keep) receiver = nullptr;
        }
        if (!receiver) return;
        m_delivering = true;
        m_deliveringThread = std::this_thread::get_id();
    }
    receiver->onDatagram(*this, from, data, size);
    {
        std::lock_guard lock(m_receiverLock);
        m_delivering = false;
        m_deliveringThread = std::thread::id();
    }
    m_deliveryEnded.notify_all();
}

size_t UdpSocket::setReceiveBufferBytes(size_t bytes) {
    {
        std::lock_guard lock(m_impl->socketLock);
        if (!m_impl->socket.is_open()) return 0;
        boost::system::error_code ec;
        const int capped = static_cast<int>(std::min<size_t>(bytes, INT32_MAX / 2));
        m_impl->socket.set_option(asio::socket_base::receive_buffer_size(capped), ec);
    }
    return receiveBufferBytes();
}

size_t UdpSocket::receiveBufferBytes() const {
    std::lock_guard lock(m_impl->socketLock);
    if (!m_impl->socket.is_open()) return 0;
    boost::system::error_code ec;
    asio::socket_base::receive_buffer_size option;
    m_impl->socket.get_option(option, ec);
    return ec ? 0 : static_cast<size_t>(option.value());
}

void UdpSocket::setReceiver(DatagramReceiver* receiver) {
    std::lock_guard lock(m_receiverLock);
    m_receiver = receiver;
    m_countedReceiver.reset();
    m_counted = false;
}

void UdpSocket::setReceiver(std::weak_ptr<DatagramReceiver> receiver) {
    auto strong = receiver.lock();
    std::lock_guard lock(m_receiverLock);
    m_receiver = strong.get();
    m_countedReceiver = std::move(receiver);
    m_counted = true;
}

void UdpSocket::detach(DatagramReceiver* receiver) {
    std::unique_lock lock(m_receiverLock);
    if (m_receiver != receiver || !receiver) return;
    const bool counted = m_counted;
    m_receiver = nullptr;
    m_countedReceiver.reset();
    m_counted = false;
    if (!counted)
        m_deliveryEnded.wait(lock, [&] {
            return !m_delivering || m_deliveringThread == std::this_thread::get_id();
        });
}

void UdpSocket::close() {
    {
        std::lock_guard lock(m_receiverLock);
        m_receiver = nullptr;
        m_countedReceiver.reset();
        m_counted = false;
    }
    std::lock_guard lock(m_impl->socketLock);
    boost::system::error_code ec;
    m_impl->socket.close(ec);
}

namespace {
template <typename Receiver>
std::vector<std::shared_ptr<UdpSocket>> bindBoth(UDPClient& client, const Receiver& receiver, uint16_t port) {
    std::vector<std::shared_ptr<UdpSocket>> out;
    for (const char* address : {"0.0.0.0", "::"}) {
        std::error_code ec;
        if (auto s = client.bind(address, port, receiver, ec)) {
            (void)s->setReceiveBufferBytes(kHandlerReceiveBufferBytes);
            out.push_back(std::move(s));
        } else {
            writeLogEntry(std::string("could not bind UDP socket on ") + address + ": " + ec.message(),
                          LogLevel_DEBUG, "", 0);
        }
    }
    return out;
}
}  // namespace

std::vector<std::shared_ptr<UdpSocket>> bindHandlerSockets(UDPClient& client, DatagramReceiver* receiver,
                                                           uint16_t port) {
    return bindBoth(client, receiver, port);
}

std::vector<std::shared_ptr<UdpSocket>> bindHandlerSockets(UDPClient& client,
                                                           std::weak_ptr<DatagramReceiver> receiver, uint16_t port) {
    return bindBoth(client, receiver, port);
}

void releaseUdpLayer() {}
