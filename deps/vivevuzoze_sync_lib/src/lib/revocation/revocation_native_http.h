// The revocation lists' HTTP GET over the native HTTP client: one client, 10 s per request,
// requests one after another; reply callbacks run on a thread of the given I/O context.
#pragma once

#include <boost/asio/io_context.hpp>

#include "corvehttp/native_http.h"
#include "revocation/get_revocation_list_http.h"

namespace com::corvelant3::cv_common {

class Revocation_List_HTTP_Get_Data_Corve_Native_Http : public IRevocation_List_HTTP_Get_Data {
public:
    static constexpr int TIMEOUT_SECONDS = 10;

    // `settings` are the client's defaults unless a test adds its own trusted roots.
    explicit Revocation_List_HTTP_Get_Data_Corve_Native_Http(
        boost::asio::io_context& io, const com::corvelant::native_http::Client_Settings& settings = {});

    bool get(const std::string& url, Reply_Callback callback) override;
    void cancel() override;

private:
    com::corvelant::native_http::Http_Client m_client;
};

}  // namespace com::corvelant3::cv_common
