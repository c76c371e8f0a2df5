// One DNS question of the lookup and the resolver interface that answers it.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "client/cvdns_types.h"

namespace com::corvelant::cvdns {

class IResolver_Impl;

inline constexpr int dns_type_a = 1;
inline constexpr int dns_type_aaaa = 28;
inline constexpr int dns_type_srv = 33;

// One question: owned by the caller until enqueue, then by the resolver, which completes it once
// through on_result and destroys it.
struct Search_Info_Base {
    std::string name;
    int type = 0;
    IResolver_Impl* resolver = nullptr;

    Search_Info_Base(std::string name_, int type_, IResolver_Impl* resolver_)
        : name(std::move(name_)), type(type_), resolver(resolver_) {}
    virtual ~Search_Info_Base() = default;
    // A/AAAA: at most one address, port 0. SRV: one target per priority, lowest priority first.
    virtual void on_result(std::vector<CVDNSHostTuple>& results, const std::string& name, std::error_code ec) = 0;
};

class IResolver_Impl {
public:
    virtual ~IResolver_Impl() = default;
    // Any thread. Never completes the request inside the call, except after shutdown, when it is
    // completed at once with the cancelled code.
    virtual void enqueue(std::unique_ptr<Search_Info_Base> request) = 0;
    // Completes every outstanding question with the cancelled code and joins the resolver thread.
    // Called once by the owner, never on the resolver thread.
    virtual void shutdown() = 0;
};

}  // namespace com::corvelant::cvdns
