#include <boost/asio/io_context.hpp>
#include <memory>

#include "client/cvdns_types.h"
#include "client/server_name_query.h"

namespace com::corvelant::cvdns {

// No HTTP client is linked in yet: the lookup client then uses a request that always fails.
std::unique_ptr<IServer_Name_Query_Request> make_default_name_request(boost::asio::io_context&,
                                                                      const Named_Server_Lookup_Info&) {
    return nullptr;
}

}  // namespace com::corvelant::cvdns
