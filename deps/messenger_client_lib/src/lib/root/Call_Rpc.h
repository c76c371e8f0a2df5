// Calls one operation of the root's datacenter client. Without a client (before the account is
// set up, after logout) the callback gets ILLEGAL_STATE and an empty reply at once, on the calling
// thread; otherwise the client calls it as its operation does.
#pragma once

#include <memory>
#include <utility>

#include "client_errors.pb.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "root/Client_Root.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

namespace com::corvelant::messenger::lib {

template <typename Request, typename Reply>
void call_rpc(Client_Root& root,
              void (IRpc::*operation)(std::unique_ptr<Request>&&, const IRpc::Reply_Callback<Reply>&),
              std::unique_ptr<Request> request, IRpc::Reply_Callback<Reply> callback) {
    IRpc* rpc = root.rpc();
    if (rpc == nullptr) {
        callback(make_client_error_code(client_errors::ILLEGAL_STATE), std::make_shared<Reply>());
        return;
    }
    (rpc->*operation)(std::move(request), callback);
}

}  // namespace com::corvelant::messenger::lib
