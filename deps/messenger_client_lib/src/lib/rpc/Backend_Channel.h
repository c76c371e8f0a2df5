// The channel both back-end clients dial: TLS with the given roots (gRPC's own roots when the
// text is empty, logged), or plain text when `insecure`. A resolve entry for the target dials its
// address while TLS still checks the target's host name.
#pragma once

#include <grpcpp/channel.h>

#include <memory>
#include <string>

#include "messenger_client_lib/src/lib/errors/Log_Line.h"
#include "messenger_client_lib/src/lib/rpc/Backend_Endpoints.h"

namespace com::corvelant::messenger::lib {

std::shared_ptr<grpc::Channel> make_backend_channel(const std::string& target, bool insecure,
                                                    const std::string& root_ca,
                                                    const Backend_Endpoints& endpoints,
                                                    Log_Source& logger);

}  // namespace com::corvelant::messenger::lib
