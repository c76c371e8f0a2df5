#include "filetransfer/transfer_address.h"

namespace filetransfer {

namespace {

enum class Kind { ordinary, loopback, unspecified, link_local, multicast };

Kind kindOf(const boost::asio::ip::address& a) {
    if (a.is_loopback()) return Kind::loopback;
    if (a.is_unspecified()) return Kind::unspecified;
    if (a.is_multicast()) return Kind::multicast;
    if (a.is_v6()) {
        const auto v6 = a.to_v6();
        if (v6.is_link_local()) return Kind::link_local;
        if (v6.is_v4_mapped()) return kindOf(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
    } else {
        const auto bytes = a.to_v4().to_bytes();
        if (bytes[0] == 169 && bytes[1] == 254) return Kind::link_local;
    }
    return Kind::ordinary;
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
    if (kind == Kind::ordinary) return address;
    const auto server = parse(server_address);
    if (server && kindOf(*server) == kind) return address;
    return std::nullopt;
}

}  // namespace filetransfer
