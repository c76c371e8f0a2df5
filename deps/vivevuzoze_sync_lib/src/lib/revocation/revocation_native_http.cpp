#include "revocation/revocation_native_http.h"

namespace com::corvelant3::cv_common {

namespace native_http = com::corvelant::native_http;

Revocation_List_HTTP_Get_Data_Corve_Native_Http::Revocation_List_HTTP_Get_Data_Corve_Native_Http(
    boost::asio::io_context& io, const native_http::Client_Settings& settings)
    : m_client(native_http::Http_Client::make(io, native_http::Proxy_Settings{}, TIMEOUT_SECONDS, settings)) {}

bool Revocation_List_HTTP_Get_Data_Corve_Native_Http::get(const std::string& url, Reply_Callback callback) {
    // No request header: the list service needs none, and our client refuses a header without
    // a name.
    return m_client.get(url, {}, std::move(callback));
}

void Revocation_List_HTTP_Get_Data_Corve_Native_Http::cancel() { m_client.cancel(); }

}  // namespace com::corvelant3::cv_common
