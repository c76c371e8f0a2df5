#include "messenger_client_lib/src/lib/rpc/Rpc_Factory.h"

#include "messenger_client_lib/src/lib/rpc/Lookup_Grpc.h"
#include "messenger_client_lib/src/lib/rpc/Rpc_Grpc.h"

namespace com::corvelant::messenger::lib {

std::unique_ptr<IRpc> make_datacenter_rpc(std::shared_ptr<boost::asio::io_context> io_context,
                                          const std::string& target, bool insecure,
                                          std::string root_ca, const Backend_Endpoints& endpoints) {
    return std::make_unique<Rpc_Grpc>(std::move(io_context), target, insecure, std::move(root_ca),
                                      endpoints);
}

std::unique_ptr<ILookup_Rpc> make_lookup_rpc(std::shared_ptr<boost::asio::io_context> io_context,
                                             const std::string& target, bool insecure,
                                             std::string root_ca, const Backend_Endpoints& endpoints) {
    return std::make_unique<Lookup_Grpc>(std::move(io_context), target, insecure,
                                         std::move(root_ca), endpoints);
}

}  // namespace com::corvelant::messenger::lib
