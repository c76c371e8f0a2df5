// Makes the two back-end clients without pulling gRPC into the caller.
#pragma once

#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>

#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"
#include "messenger_client_lib/src/lib/rpc/ILookup_Rpc.h"
#include "messenger_client_lib/src/lib/rpc/IRpc.h"

namespace com::corvelant::messenger::lib {

std::unique_ptr<IRpc> make_datacenter_rpc(std::shared_ptr<boost::asio::io_context> io_context,
                                          const std::string& target, bool insecure,
                                          std::string root_ca, const Backend_Endpoints& endpoints);
std::unique_ptr<ILookup_Rpc> make_lookup_rpc(std::shared_ptr<boost::asio::io_context> io_context,
                                             const std::string& target, bool insecure,
                                             std::string root_ca, const Backend_Endpoints& endpoints);

}  // namespace com::corvelant::messenger::lib
