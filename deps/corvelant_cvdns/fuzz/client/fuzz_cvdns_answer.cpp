// A cvdns server's answer: split into fields and every field converted, under each family choice;
// and the same bytes as a named-lookup reply body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/cvdns_protocol.h"
#include "client/server_name_query.h"

namespace cvdns = com::corvelant::cvdns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint16_t port = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const cvdns::Address_Families families{(data[2] & 1) != 0, (data[2] & 2) != 0};
    const std::string answer(reinterpret_cast<const char*>(data + 3), size - 3);
    for (const auto& field : cvdns::split_cvdns_answer(answer)) {
        const auto entry = cvdns::parse_cvdns_entry(field, families, port);
        if (!entry.tuple.host.empty() && entry.tuple.port == 0) __builtin_trap();
    }
    const auto reply = cvdns::evaluate_named_lookup_reply(200, answer);
    if (reply.second != cvdns::servernames::Error::success && !reply.first.empty()) __builtin_trap();
    return 0;
}
