#include "messenger_client_lib/src/lib/rpc/Backend_Channel.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace com::corvelant::messenger::lib {

std::shared_ptr<grpc::Channel> make_backend_channel(const std::string& target, bool insecure,
                                                    const std::string& root_ca,
                                                    const Backend_Endpoints& endpoints,
                                                    Log_Source& logger) {
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (insecure) {
        credentials = grpc::InsecureChannelCredentials();
    } else {
        grpc::SslCredentialsOptions options;
        if (root_ca.empty()) {
            Log_Line(logger, __FILE__, __LINE__, LOG_INFO) << "Setting up without a root CA specified!";
        } else {
            options.pem_root_certs = root_ca;
        }
        credentials = grpc::SslCredentials(options);
    }
    grpc::ChannelArguments arguments;
    const std::string& address = endpoints.address_of(target);
    if (!insecure && address != target) {
        // The certificate must name the host the client meant, not the address it dials.
        std::string host = target.substr(0, target.rfind(':'));
        arguments.SetSslTargetNameOverride(host);
    }
    return grpc::CreateCustomChannel(address, credentials, arguments);
}

}  // namespace com::corvelant::messenger::lib
