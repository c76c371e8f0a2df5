// Get_Revocation_List_HTTP: one download of one list URL over a data getter, with the checks a
// reply must pass before its keys count (signature over the exact body, certificate chain under
// the root key record, the chain's last block naming the URL's host, and its validity window),
// and the reading of the next download's interval from "cache-control".
//
// Reply callbacks run on the data getter's thread; this object keeps no state between replies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "corvehttp/native_http.h"
#include "corvelant_common_lib/src/encryption/cert_chain.h"
#include "revocation/revoke_list.h"

namespace com::corvelant3::cv_common {

// The HTTP GET under the download.
class IRevocation_List_HTTP_Get_Data {
public:
    using Reply_Callback = std::function<void(const com::corvelant::native_http::Http_Reply&)>;

    virtual ~IRevocation_List_HTTP_Get_Data() = default;
    // true when the request was started; the callback then runs once.
    virtual bool get(const std::string& url, Reply_Callback callback) = 0;
    // Cancels every request in flight; the getter stays usable.
    virtual void cancel() = 0;
};

class Get_Revocation_List_HTTP : public IGet_Revocation_List {
public:
    Get_Revocation_List_HTTP(std::string url, std::unique_ptr<IRevocation_List_HTTP_Get_Data> getter,
                             const cv3cert::Root_Key_Record& root);

    // When the request cannot be started, the callback never runs.
    void get_list(Callback callback, std::chrono::seconds default_interval) override;
    void cancel() override;

    // The callback gets the verified set and the reply's interval, or (null, default).
    void on_reply(const com::corvelant::native_http::Http_Reply& reply, const Callback& callback,
                  std::chrono::seconds default_interval) const;
    // Base64 signature and certificate texts from the reply headers, over the body as received.
    // `now_unix` is the time the certificate's last block must be valid at.
    bool verify_list(const std::string& signature, const std::string& certificate, std::string_view body,
                     uint64_t now_unix) const;
    bool verify_list(const std::string& signature, const std::string& certificate, std::string_view body) const;

    // The bounds within which a reply's max-age is honoured.
    static constexpr std::chrono::seconds kMinMaxAge{5 * 60};
    static constexpr std::chrono::seconds kMaxMaxAge{24 * 60 * 60};

    // The first "max-age=" piece of a cache-control value decides: its number of seconds, raised
    // to kMinMaxAge or lowered to kMaxMaxAge, or the default when that is not an unsigned decimal
    // number. No such piece: the default.
    static std::chrono::seconds parse_max_age(std::string_view header, std::chrono::seconds default_interval);
    // The host text (with any port) of an http or https URL, or false.
    static bool url_host(const std::string& url, std::string& host);

private:
    const std::string m_url;
    std::unique_ptr<IRevocation_List_HTTP_Get_Data> m_getter;
    const cv3cert::Root_Key_Record m_root;
};

}  // namespace com::corvelant3::cv_common
