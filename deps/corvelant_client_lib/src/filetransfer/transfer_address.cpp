#include "corvelant_client_lib/src/filetransfer/transfer_address.h"

namespace filetransfer {

namespace {

// `public_range` is every address no other kind claims. `private_range` is 10/8, 172.16/12,
// 192.168/16 and fc00::/7; `shared_range` the carrier-grade 100.64/10.
enum class Kind { public_range, loopback, unspecified, link_local, multicast, private_range, shared_range };

Kind kindOf(const boost::asio::ip::address& a) {
    if (a.is_loopback()) return Kind::loopback;
    if (a.is_unspecified()) return Kind::unspecified;
    if (a.is_multicast()) return Kind::multicast;
    if (a.is_v6()) {
        const auto v6 = a.to_v6();
        if (v6.is_link_local()) return Kind::link_local;
        if (v6.is_v4_mapped()) return kindOf(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
        if ((v6.to_bytes()[0] & 0xfe) == 0xfc) return Kind::private_range;
    } else {
        const auto bytes = a.to_v4().to_bytes();
        if (bytes[0] == 169 && bytes[1] == 254) return Kind::link_local;
        if (bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) || (bytes[0] == 192 && bytes[1] == 168))
            return Kind::private_range;
        if (bytes[0] == 100 && (bytes[1] & 0xc0) == 64) return Kind::shared_range;
    }
    return Kind::public_range;
}

std::optional<boost::asio::ip::address> parse(const std::string& text) {
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address_v6(text, error);
    if (!error) return boost::asio::ip::address(address);
    auto v4 = boost::asio::ip::make_address_v4(text, error);
    if (!error) return boost::asio::ip::address(v4);
    return std::nullopt;
}

}  // namespace

std::optional<boost::asio::ip::address> resolveTransferAddress(const std::string& announced, uint32_t port,
                                                               const std::string& server_address) {
    if (port == 0 || port > 65535) return std::nullopt;
    std::string text = announced.substr(0, announced.find(','));
    if (text == "0.0.0.0" || text == "::" || text == "0::0") text = server_address;
    const auto address = parse(text);
    if (!address) return std::nullopt;
    const Kind kind = kindOf(*address);
    if (kind == Kind::public_range) return address;
    // Anything else is reached only from a server of the same kind: a server on the internet
    // must not make the client connect into the user's own network and send it a chosen key.
    const auto server = parse(server_address);
    if (server && kindOf(*server) == kind) return address;
    return std::nullopt;
}

}  // namespace filetransfer
