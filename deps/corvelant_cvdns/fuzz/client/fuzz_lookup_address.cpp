// An address text as a user types it: classification, and the public-suffix walk over its host.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/address_checker.h"
#include "client/dns_query_chain.h"
#include "client/public_suffix.h"

namespace cvdns = com::corvelant::cvdns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = cvdns::Address_Checker::parse(text);
    if (parsed.kind == cvdns::Address_Checker::Address_Type::Invalid && !parsed.host.empty()) __builtin_trap();
    (void)cvdns::Address_Checker::is_server_name(text);
    (void)cvdns::find_public_suffix(text);
    if (!text.empty() && text.size() < 256) (void)cvdns::plan_query_steps(text);
    return 0;
}
