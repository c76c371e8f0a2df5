#include "clientlib/unjoined_transport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
class UnjoinedTransport final : public VoiceTransport {
public:
    explicit UnjoinedTransport(int port) {
        int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a4{};
        a4.sin_family = AF_INET;
        a4.sin_port = htons(static_cast<uint16_t>(port));
        if (v4 >= 0 && bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof a4) == 0) {
            m_fds.push_back(v4);
            m_families.push_back(ScFamily::IPv4);
        } else if (v4 >= 0) {
            ::close(v4);
        }
        int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int only = 1;
        sockaddr_in6 a6{};
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(static_cast<uint16_t>(port));
        if (v6 >= 0 && setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) == 0 &&
            bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0) {
            m_fds.push_back(v6);
            m_families.push_back(ScFamily::IPv6);
        } else if (v6 >= 0) {
            ::close(v6);
        }
    }
    ~UnjoinedTransport() override {
        for (int fd : m_fds) ::close(fd);
    }
    std::vector<ScFamily> boundFamilies() const override { return m_families; }
    bool createConnection(const ScSocketAddress&) override { return false; }
    bool hasConnection() const override { return false; }
    bool copySharedIv(const uint8_t*, size_t, size_t) override { return false; }
    bool setSharedSecretType(int) override { return false; }
    void startInit1(const std::string&, uint32_t) override {}
    void endInit1() override {}
    void startCrypto(const uint8_t*, const std::string&) override {}
    std::string serverKeyText() const override { return {}; }
    bool packetKeyNonce(int, uint16_t, uint8_t, uint32_t, uint8_t*, uint8_t*) const override { return false; }
    uint32_t connectionEstablished(uint16_t, bool, bool) override { return 1793; }
    void setCommandFloor(uint16_t, uint32_t) override {}
    void sendCommand(std::string, uint16_t, bool, bool, bool) override {}
    void close() override {}
    std::string peerAddressText() const override { return {}; }

private:
    std::vector<int> m_fds;
    std::vector<ScFamily> m_families;
};
}  // namespace

std::unique_ptr<VoiceTransport> makeUnjoinedTransport(SCBody&, int port) {
    return std::make_unique<UnjoinedTransport>(port);
}
