// The account-service part of the web functions: hands the user's account-service id to the
// library (now, or after the next successful login) and invites a contact by that id.
#pragma once

#include <mutex>
#include <string>

#include "app/WebFunctions_Interface.h"

namespace messenger::web {

class WebFunctions;

class WebFunctions_MyCv final : public WebFunctions_MyCv_Interface {
public:
    explicit WebFunctions_MyCv(WebFunctions& web_functions);

    void request_add_contact_by_mycvid(const wpb::RequestAddContactByMyCVIdParams* params,
                                       wpb::RequestAddContactByMyCVIdReturn* ret, const Completion& done) override;
    // Sends the id (base64) when a client exists; else keeps it for the next successful login.
    void set_mycvid(const std::string& id);
    // After each successful login: sends a pending id once.
    void init();
    std::string pending_id() const;

private:
    WebFunctions& web_functions_;
    mutable std::mutex mutex_;
    std::string pending_id_;
};

}  // namespace messenger::web
