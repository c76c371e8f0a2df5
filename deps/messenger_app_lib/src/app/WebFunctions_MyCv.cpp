#include "app/WebFunctions_MyCv.h"

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app/Conversions.h"
#include "app/Web_Requests.h"
#include "contacts/Contacts_Messages.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "web_api_mycv.pb.h"

namespace messenger::web {

WebFunctions_MyCv::WebFunctions_MyCv(WebFunctions& web_functions) : web_functions_(web_functions) {
    web_functions_.set_mycv(this);
}

void WebFunctions_MyCv::set_mycvid(const std::string& id) {
    const std::string text = corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(id.data()), id.size());
    if (auto client = web_functions_.get_client()) {
        client->send_message(std::make_shared<lib::External_Message_Set_MyCorvelantID>(text), [](lib::Message_Ptr) {});
        return;
    }
    std::lock_guard lock(mutex_);
    pending_id_ = text;
}

void WebFunctions_MyCv::init() {
    std::string text;
    auto client = web_functions_.get_client();
    {
        std::lock_guard lock(mutex_);
        if (pending_id_.empty() || !client) return;
        text = std::move(pending_id_);
        pending_id_.clear();
    }
    client->send_message(std::make_shared<lib::External_Message_Set_MyCorvelantID>(text), [](lib::Message_Ptr) {});
}

std::string WebFunctions_MyCv::pending_id() const {
    std::lock_guard lock(mutex_);
    return pending_id_;
}

void WebFunctions_MyCv::request_add_contact_by_mycvid(const wpb::RequestAddContactByMyCVIdParams* params,
                                                      wpb::RequestAddContactByMyCVIdReturn* ret,
                                                      const Completion& done) {
    send_single<lib::External_Message_Contacts_Invite_Contact_Return>(
        web_functions_, ret, done, /*required=*/true,
        [params] {
            return std::make_shared<lib::External_Message_Contacts_Invite_Contact>(
                from_api_identity_id(params->inviter_identity_id()),
                lib::contact::My_Corvelant_ID_Name_Domain{params->mycorvelant_id(), params->name(), params->domain()});
        },
        no_fill());
}

}  // namespace messenger::web
