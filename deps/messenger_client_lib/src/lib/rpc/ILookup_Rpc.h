// The contact-lookup client's interface. No login and no token: every call is sent at once and
// several may be outstanding. Each callback runs exactly once: on the messenger I/O context with
// success and the reply or RPC_ERROR (2010) and a default reply, or at once on the caller's
// thread with ILLEGAL_STATE (1001) and a default reply while the client is not running.
#pragma once

#include <functional>
#include <system_error>

#include "messenger_client_lib/src/lib/rpc/IRpc.h"

namespace com::corvelant::messenger::lib {

class ILookup_Rpc {
public:
    template <typename Reply>
    using Callback = std::function<void(const std::error_code&, const Reply&)>;

    virtual ~ILookup_Rpc() = default;
    virtual std::error_code setup_channel() = 0;
    virtual std::error_code shutdown_channel(std::function<void(const std::error_code&)> completion) = 0;
    virtual void lookup_identity(const api::LookupContactRequest& request,
                                 Callback<api::LookupContactReply> callback) = 0;
    virtual void lookup_user(const api::LookupUserRequest& request,
                             Callback<api::LookupUserReply> callback) = 0;
    virtual void reserve_account(const api::ReserveAccountRequest& request,
                                 Callback<api::ReserveAccountReply> callback) = 0;
};

}  // namespace com::corvelant::messenger::lib
