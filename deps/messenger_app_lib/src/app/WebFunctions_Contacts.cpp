// The contact, presence and file web methods. None needs a sub-message of its Params: an absent
// one counts as its empty default.
#include <algorithm>
#include <unordered_map>

#include "messenger_client_lib/src/lib/account/Account_Messages.h"
#include "app/Conversions.h"
#include "app/WebFunctions.h"
#include "app/Web_Requests.h"
#include "contacts/Contacts_Messages.h"
#include "filestorage/File_Storage_Messages.h"
#include "messenger_client_lib/src/lib/presence/Presence_Messages.h"

namespace messenger::web {

namespace {

using Contact_Groups = std::vector<std::pair<lib::identity::Id, std::vector<lib::contacts::Contact>>>;

// Groups the contacts by owner: the identities asked for first (each with its list, possibly
// empty), then owners met in the reply, in order of first appearance.
Contact_Groups group_by_owner(const std::vector<lib::identity::Id>& asked,
                              const std::vector<lib::contacts::Contact>& contacts) {
    Contact_Groups groups;
    std::unordered_map<lib::identity::Id, size_t, Id_Hasher> index;
    auto slot = [&](const lib::identity::Id& id) -> std::vector<lib::contacts::Contact>& {
        auto [it, added] = index.emplace(id, groups.size());
        if (added) groups.emplace_back(id, std::vector<lib::contacts::Contact>{});
        return groups[it->second].second;
    };
    for (const auto& id : asked) slot(id);
    for (const auto& contact : contacts) slot(contact.identity_id).push_back(contact);
    return groups;
}

}  // namespace

void WebFunctions::get_contact_list_for_identity(const wpb::GetContactListForIdentityParams* params,
                                                 wpb::GetContactListForIdentityReturn* ret, const Completion& done) {
    auto state = make_completion_state(done, ret);
    auto client = get_client();
    if (!client) {
        state->set_error(client_errors::ILLEGAL_STATE);
        return;
    }
    std::vector<lib::identity::Id> requested;
    for (const auto& id : params->identity()) requested.push_back(from_api_identity_id(id));
    client->send_message(
        std::make_shared<lib::External_Message_Get_Private_Identities>(),
        single_reply<lib::External_Message_Get_Private_Identities_Return>(
            state, [this, state, requested](const lib::External_Message_Get_Private_Identities_Return& reply) {
                if (reply.identities.empty()) {
                    state->set_error(client_errors::NOT_FOUND);
                    return;
                }
                std::vector<lib::identity::Id> asked = requested;
                if (asked.empty()) {
                    for (const auto& own : reply.identities) asked.push_back(own.id);
                }
                auto client = get_client();
                if (!client) {
                    state->set_error(client_errors::ILLEGAL_STATE);
                    return;
                }
                client->send_message(
                    std::make_shared<lib::External_Message_Contacts_Get_Contact_List>(asked),
                    single_reply<lib::External_Message_Contacts_Get_Contact_List_Return>(
                        state, [state, asked, own = reply.identities](
                                   const lib::External_Message_Contacts_Get_Contact_List_Return& list) {
                            wpb::GetContactListForIdentityReturn filled;
                            for (const auto& group : group_by_owner(asked, list.contacts)) {
                                const lib::identity::Id& owner = group.first;
                                const auto& contacts = group.second;
                                const auto found = std::find_if(own.begin(), own.end(),
                                                                [&owner](const auto& p) { return p.id == owner; });
                                if (found == own.end()) continue;
                                auto* entry = filled.add_identity_contacts();
                                to_api_identity_id(owner, entry->mutable_identity()->mutable_identity_id());
                                entry->mutable_identity()->set_display_name(found->display_name);
                                if (const int skipped = add_web_contacts(contacts, entry->mutable_contacts())) {
                                    lib::Log_Line(web_log(), __FILE__, __LINE__, lib::LOG_WARNING)
                                        << "Contacts with an unknown state left out: " << skipped;
                                }
                            }
                            state->ret->mutable_identity_contacts()->MergeFrom(filled.identity_contacts());
                        }));
            }));
}

void WebFunctions::upload_file(const wpb::UploadFileParams* params, wpb::UploadFileReturn* ret,
                               const Completion& done) {
    send_single<lib::External_Message_FileStorage_Upload_File_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_FileStorage_Upload_File>(
                from_api_identity_id(params->sending_identity()), params->source_name());
        },
        [ret](const lib::External_Message_FileStorage_Upload_File_Return& reply) {
            ret->mutable_file_id()->set_id(reply.file_id.id());
        });
}

void WebFunctions::delete_file(const wpb::DeleteFileParams* params, wpb::DeleteFileReturn* ret,
                               const Completion& done) {
    send_single<lib::External_Message_FileStorage_Delete_File_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_FileStorage_Delete_File>(
                from_api_identity_id(params->sending_identity()), params->file_id());
        },
        no_fill());
}

void WebFunctions::get_file_list(const wpb::GetFileListParams* params, wpb::GetFileListReturn* ret,
                                 const Completion& done) {
    send_single<lib::External_Message_FileStorage_Get_File_List_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_FileStorage_Get_File_List>(
                from_api_identity_id(params->sending_identity()));
        },
        no_fill());
}

void WebFunctions::send_upload_message(const wpb::SendUploadMessageParams* params, wpb::SendUploadMessageReturn* ret,
                                       const Completion& done) {
    send_single<lib::External_Message_FileStorage_Send_Upload_Message_Return>(
        *this, ret, done, true,
        [params] {
            auto command = std::make_shared<lib::External_Message_FileStorage_Send_Upload_Message>();
            command->sending_identity = from_api_identity_id(params->sending_identity());
            command->to_chat_id = from_api_identity_id(params->to_chat_id());
            command->file_id = params->file_id();
            command->message_text = params->message_to_send().text();
            command->thumbnail = params->thumbnail();
            command->content_width = params->content_width();
            command->content_height = params->content_height();
            command->content_extra = params->content_extra();
            return command;
        },
        no_fill());
}

void WebFunctions::update_presence(const wpb::UpdatePresenceParams* params, wpb::UpdatePresenceReturn* ret,
                                   const Completion& done) {
    // Converted before anything is sent: an unknown state throws, and the call is answered as
    // failed by the exception.
    const auto& wanted = params->contact_presence();
    lib::presence::Presence presence;
    presence.state = from_api_presence_state(wanted.presence().state());
    presence.custom_message = wanted.presence().custom_message();
    send_single<lib::External_Message_Presence_Own_State_Update_Return>(
        *this, ret, done, true,
        [&] {
            return std::make_shared<lib::External_Message_Presence_Own_Update>(
                presence, from_api_identity_id(wanted.identity_id()));
        },
        no_fill());
}

void WebFunctions::get_presence_of_all_contacts(const wpb::GetPresenceOfAllContactsParams* params,
                                                wpb::GetPresenceOfAllContactsReturn* ret, const Completion& done) {
    send_single<lib::External_Message_Presence_Get_Presence_Of_All_Contacts_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_Presence_Get_Presence_Of_All_Contacts>(
                from_api_identity_id(params->identity_id()));
        },
        [ret](const lib::External_Message_Presence_Get_Presence_Of_All_Contacts_Return& reply) {
            for (const auto& presence : reply.presences) to_api_presence(presence, ret->add_contact_presence_list());
        });
}

void WebFunctions::request_add_contact(const wpb::RequestAddContactParams* params, wpb::RequestAddContactReturn* ret,
                                       const Completion& done) {
    send_single<lib::External_Message_Contacts_Invite_Contact_Return>(
        *this, ret, done, true,
        [params] {
            lib::contact::Lookup_Contact target;
            target.name = params->invitee_name();
            target.domain = params->invitee_domain();
            return std::make_shared<lib::External_Message_Contacts_Invite_Contact>(
                from_api_identity_id(params->inviter_identity_id()), target);
        },
        no_fill());
}

void WebFunctions::respond_to_contact_invite(const wpb::RespondToContactInviteParams* params,
                                             wpb::RespondToContactInviteReturn* ret, const Completion& done) {
    const auto self = from_api_identity_id(params->private_identity_id());
    const auto other = from_api_identity_id(params->contact_identity_id());
    if (params->accept_reject() == wpb::ACCEPT) {
        send_single<lib::External_Message_Contacts_Accept_Contact_Return>(
            *this, ret, done, true,
            [&] { return std::make_shared<lib::External_Message_Contacts_Accept_Contact>(self, other); }, no_fill());
    } else {
        send_single<lib::External_Message_Contacts_Reject_Contact_Return>(
            *this, ret, done, true,
            [&] { return std::make_shared<lib::External_Message_Contacts_Reject_Contact>(self, other); }, no_fill());
    }
}

void WebFunctions::cancel_contact_invite(const wpb::CancelContactInviteParams* params,
                                         wpb::CancelContactInviteReturn* ret, const Completion& done) {
    send_single<lib::External_Message_Contacts_Cancel_Invitation_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_Contacts_Cancel_Invitation>(
                from_api_identity_id(params->private_identity_id()), from_api_identity_id(params->contact_identity_id()));
        },
        no_fill());
}

void WebFunctions::remove_contact(const wpb::RemoveContactParams* params, wpb::RemoveContactReturn* ret,
                                  const Completion& done) {
    send_single<lib::External_Message_Contacts_Remove_Contact_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_Contacts_Remove_Contact>(
                from_api_identity_id(params->private_identity_id()), from_api_identity_id(params->contact_identity_id()));
        },
        no_fill());
}

void WebFunctions::update_contact(const wpb::UpdateContactParams* params, wpb::UpdateContactReturn* ret,
                                  const Completion& done) {
    send_single<lib::External_Message_Contacts_Update_Contact_Return>(
        *this, ret, done, true,
        [params] {
            return std::make_shared<lib::External_Message_Contacts_Update_Contact>(
                from_api_identity_id(params->private_identity_id()), from_api_identity_id(params->contact_identity_id()),
                params->new_display_name());
        },
        no_fill());
}

}  // namespace messenger::web
