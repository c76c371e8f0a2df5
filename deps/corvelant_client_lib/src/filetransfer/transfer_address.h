// Where a transfer connection may go: the address a server announces for a file transfer,
// checked against the voice server's own address.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace filetransfer {

// The first entry of a ','-separated list; "0.0.0.0", "::" and "0::0" stand for the voice
// server's address. Refused (nullopt): text that is no IPv4 or IPv6 address; a port of 0 or above
// 65535; a loopback, unspecified, link-local, multicast, private (10/8, 172.16/12, 192.168/16,
// fc00::/7) or shared (100.64/10) address unless the voice server's own address is of the same
// kind (a server on loopback may name loopback, one on a private network a private address).
// IPv4-mapped IPv6 addresses count as their IPv4 address.
std::optional<boost::asio::ip::address> resolveTransferAddress(const std::string& announced, uint32_t port,
                                                               const std::string& server_address);

}  // namespace filetransfer
