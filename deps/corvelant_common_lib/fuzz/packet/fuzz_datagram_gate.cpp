// The datagram gate of both roles. Input byte 0 chooses the receiving role (bit 0) and whether
// the rest is first sealed as the peer would (bit 1), so the payload checks behind the
// authentication are reached too) and whether every other datagram comes from another address
// (bit 2); the rest is one or more datagrams, each preceded by its length byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "corvelant_common_lib/src/encryption/aes_ni.h"
#include "packet/packet_crypto.h"
#include "packet/packet_header.h"
#include "packet/transport_endpoint.h"

using namespace cvtransport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || !corvenative_crypto::aes_ni::cpu_has_aes_ni()) return 0;
    const Role self = (data[0] & 1) ? Role::Server : Role::Client;
    const Role peer = self == Role::Client ? Role::Server : Role::Client;
    const bool seal = data[0] & 2;
    const bool alternateSender = data[0] & 4;
    TransportEndpoint endpoint(self, kMtuIpv4, EndpointTiming{}, [](const uint8_t*, size_t) {});
    PacketCrypto sealer;
    uint64_t now = 1;
    size_t at = 1;
    bool elsewhere = false;
    while (at < size) {
        const size_t n = data[at++];
        const size_t take = n < size - at ? n : size - at;
        std::vector<uint8_t> d(data + at, data + at + take);
        at += take;
        if (seal && d.size() >= headerSize(peer)) {
            PacketHeader h;
            (void)readHeader(peer, d.data(), d.size(), h);
            if ((h.typeFlags & kTypeMask) == uint8_t(PacketType::Init1)) d[headerSize(peer) - 1] |= kFlagUnencrypted;
            sealer.seal(peer, 0, d.data(), d.size());
        }
        Deliveries out;
        DropReason why;
        (void)endpoint.receive(d.data(), d.size(), now++, out, why, elsewhere);
        if (alternateSender) elsewhere = !elsewhere;
        (void)endpoint.tick(now);
    }
    return 0;
}
