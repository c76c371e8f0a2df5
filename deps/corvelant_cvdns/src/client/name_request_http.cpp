#include "client/server_name_query_http.h"

namespace com::corvelant::cvdns {

std::unique_ptr<IServer_Name_Query_Request> make_default_name_request(boost::asio::io_context& io,
                                                                      const Named_Server_Lookup_Info& info) {
    return std::make_unique<Server_Name_Query_Request_Http>(io, info, /*setting=*/10);
}

}  // namespace com::corvelant::cvdns
