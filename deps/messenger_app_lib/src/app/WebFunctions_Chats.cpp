// The chat web methods.
#include <atomic>

#include "app/Conversions.h"
#include "app/WebFunctions.h"
#include "app/Web_Requests.h"
#include "chats/Chats_Commands.h"

namespace messenger::web {

namespace {

lib::Chats_Invitees invitees_of(const google::protobuf::RepeatedPtrField<wpb::Identity>& list, bool by_alias) {
    lib::Chats_Invitees invitees;
    for (const auto& identity : list) {
        invitees.emplace_back(from_api_identity_id(identity.identity_id()),
                              by_alias ? identity.alias() : identity.display_name());
    }
    return invitees;
}

// The replies of one multi-request call: each call counts its own, and the method stays busy (a
// second call answers 1100) until every reply callable of this call is gone. The last one records
// the call's error, which the last failing reply set.
template <typename State>
struct Multi_Request {
    Multi_Request(std::shared_ptr<State> call_state, std::atomic<bool>& method_busy)
        : state(std::move(call_state)), busy(method_busy) {}
    ~Multi_Request() {
        if (const int32_t code = error.load(); code != 0) state->set_error(code);
        busy.store(false);
    }
    std::shared_ptr<State> state;
    std::atomic<bool>& busy;
    std::atomic<int32_t> error{0};
};

template <typename Reply, typename Multi>
lib::Reply_Callback multi_reply(std::shared_ptr<Multi> multi) {
    auto watch = std::make_shared<Unanswered_Watch>([multi] {
        int32_t none = 0;
        multi->error.compare_exchange_strong(none, client_errors::ILLEGAL_STATE);
    });
    return [multi, watch](lib::Message_Ptr reply) {
        watch->called.store(true);
        if (const int32_t earlier = multi->state->error.load(); earlier != 0) {
            multi->error.exchange(earlier);
            return;
        }
        auto typed = std::dynamic_pointer_cast<Reply>(reply);
        if (!typed) {
            multi->error.exchange(client_errors::ILLEGAL_STATE);
        } else if (typed->error) {
            multi->error.exchange(typed->error.value());
        }
    };
}

// Sends one command per target; refuses with 1100 while an earlier call of the method is open.
template <typename Reply, typename Ret, typename Commands>
void send_multi(WebFunctions& web, Ret* ret, const Completion& done, bool required, std::atomic<bool>& busy,
                Commands commands) {
    auto state = make_completion_state(done, ret);
    auto client = web.get_client();
    if (!client || !required) {
        state->set_error(client_errors::ILLEGAL_STATE);
        return;
    }
    if (busy.exchange(true)) {
        state->set_error(client_errors::CANCELLED);
        return;
    }
    auto list = commands();
    if (list.empty()) {
        busy.store(false);
        return;
    }
    auto multi = std::make_shared<Multi_Request<Call_State<Ret>>>(state, busy);
    for (auto& command : list) client->send_message(std::move(command), multi_reply<Reply>(multi));
}

}  // namespace

void WebFunctions::get_chat(const wpb::GetChatParams* params, wpb::GetChatReturn* ret, const Completion& done) {
    send_single<lib::External_Message_Chats_Get_Chats_With_Contacts_Return>(
        *this, ret, done, true,
        [params] {
            std::vector<lib::chat::Id> ids;
            for (const auto& id : params->chat_ids()) ids.push_back(from_api_identity_id(id));
            return std::make_shared<lib::External_Message_Chats_Get_Chats_With_Contacts>(std::move(ids));
        },
        [ret](const lib::External_Message_Chats_Get_Chats_With_Contacts_Return& reply) {
            wpb::GetChatReturn filled;
            for (const auto& chat : reply.chats) to_web_chat(chat, filled.add_chats());
            ret->mutable_chats()->MergeFrom(filled.chats());
        });
}

void WebFunctions::get_pending_invite_list(const wpb::GetPendingInviteListParams*, wpb::GetPendingInviteListReturn* ret,
                                           const Completion& done) {
    send_single<lib::External_Message_Chats_Get_Invites_Return>(
        *this, ret, done, true, [] { return std::make_shared<lib::External_Message_Chats_Get_Invites>(); },
        [ret](const lib::External_Message_Chats_Get_Invites_Return& reply) {
            for (const auto& invite : reply.invites) to_web_invite(invite, ret->add_pending_chat_invites());
        });
}

void WebFunctions::get_permission_groups(const wpb::GetPermissionGroupsRequest*, wpb::GetPermissionGroupsReturn* ret,
                                         const Completion& done) {
    send_single<lib::External_Message_Chats_Get_Permission_Groups_Return>(
        *this, ret, done, true, [] { return std::make_shared<lib::External_Message_Chats_Get_Permission_Groups>(); },
        [ret](const lib::External_Message_Chats_Get_Permission_Groups_Return& reply) {
            for (const auto& bytes : reply.permission_groups) to_api_permission_group(bytes, ret->add_permission_groups());
        });
}

void WebFunctions::get_chat_events(const wpb::GetChatEventsParams* params, wpb::GetChatEventsReturn* ret,
                                   const Completion& done) {
    send_single<lib::External_Message_Chats_Get_Events_Return>(
        *this, ret, done, params->has_chat_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Get_Events>(from_api_identity_id(params->chat_id()),
                                                                            params->index(), params->offset());
        },
        [ret](const lib::External_Message_Chats_Get_Events_Return& reply) {
            wpb::GetChatEventsReturn filled;
            for (const auto& event : reply.events) {
                wpb::ChatEvent converted;
                if (to_web_event(event, &converted)) *filled.add_chat_events() = std::move(converted);
            }
            ret->mutable_chat_events()->MergeFrom(filled.chat_events());
            ret->set_max_index(reply.highest_index);
        });
}

void WebFunctions::get_unread_messages(const wpb::GetUnreadMessagesParams*, wpb::GetUnreadMessagesReturn* ret,
                                       const Completion& done) {
    send_single<lib::External_Message_Chats_Get_Unread_Messages_Counter_Return>(
        *this, ret, done, true,
        [] { return std::make_shared<lib::External_Message_Chats_Get_Unread_Messages_Counter>(); },
        [ret](const lib::External_Message_Chats_Get_Unread_Messages_Counter_Return& reply) {
            for (const auto& [chat, count] : reply.counts) {
                auto* entry = ret->add_unread_messages();
                to_api_chat_id(chat, entry->mutable_chat_id());
                entry->set_unread_messages(count);
            }
        });
}

void WebFunctions::create_new_chat(const wpb::CreateNewChatParams* params, wpb::CreateNewChatReturn* ret,
                                   const Completion& done) {
    send_single<lib::External_Message_Chats_Create_Chat_Return>(
        *this, ret, done, params->has_creating_identity(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Create_Chat>(
                from_api_identity_id(params->creating_identity()), params->name(), lib::chat::Type::SECURED_PRIVATE,
                std::chrono::seconds(static_cast<int64_t>(params->expire_seconds())), /*permission_group=*/3,
                invitees_of(params->invitees(), /*by_alias=*/false));
        },
        [ret](const lib::External_Message_Chats_Create_Chat_Return& reply) {
            to_api_chat_id(reply.chat_id, ret->mutable_chat_id());
        });
}

void WebFunctions::leave_chat(const wpb::LeaveChatParams* params, wpb::LeaveChatReturn* ret, const Completion& done) {
    send_single<lib::External_Message_Chats_Leave_Chat_Return>(
        *this, ret, done, params->has_identity() && params->has_chat_id(),
        [params] {
            const bool force = params->owner_leave_case() == wpb::LeaveChatParams::kForceLeave && params->force_leave();
            const lib::identity::Id owner = params->owner_leave_case() == wpb::LeaveChatParams::kNewOwner
                                                ? from_api_identity_id(params->new_owner())
                                                : lib::identity::Id{};
            return std::make_shared<lib::External_Message_Chats_Leave_Chat>(
                from_api_identity_id(params->identity()), from_api_identity_id(params->chat_id()), force, owner);
        },
        no_fill());
}

void WebFunctions::send_message(const wpb::SendMessageParams* params, wpb::SendMessageReturn* ret,
                                const Completion& done) {
    send_single<lib::External_Message_Chats_Send_Message_Return>(
        *this, ret, done, params->has_sending_identity() && params->has_to_chat_id() && params->has_message_to_send(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Send_Message>(
                from_api_identity_id(params->sending_identity()), from_api_identity_id(params->to_chat_id()),
                params->message_to_send().text());
        },
        no_fill());
}

void WebFunctions::add_contacts_to_chat(const wpb::AddContactsToChatParams* params, wpb::AddContactsToChatReturn* ret,
                                        const Completion& done) {
    send_single<lib::External_Message_Chats_Invite_To_Chat_Return>(
        *this, ret, done, params->has_inviting_identity() && params->has_to_chat_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Invite_To_Chat>(
                from_api_identity_id(params->inviting_identity()), from_api_identity_id(params->to_chat_id()),
                invitees_of(params->invitees(), /*by_alias=*/true));
        },
        no_fill());
}

void WebFunctions::add_contact_to_chats(const wpb::AddContactToChatsParams* params, wpb::AddContactToChatsReturn* ret,
                                        const Completion& done) {
    send_multi<lib::External_Message_Chats_Invite_To_Chat_Return>(
        *this, ret, done, params->has_inviting_identity() && params->has_invitee(), invite_busy, [params] {
            const lib::Chats_Invitees invitee = {
                {from_api_identity_id(params->invitee().identity_id()), params->invitee().alias()}};
            std::vector<lib::Message_Ptr> commands;
            for (const auto& chat : params->to_chat_ids()) {
                commands.push_back(std::make_shared<lib::External_Message_Chats_Invite_To_Chat>(
                    from_api_identity_id(params->inviting_identity()), from_api_identity_id(chat), invitee));
            }
            return commands;
        });
}

void WebFunctions::remove_contacts_from_chat(const wpb::RemoveContactsFromChatParams* params,
                                             wpb::RemoveContactFromChatReturn* ret, const Completion& done) {
    send_multi<lib::External_Message_Chats_Remove_From_Chat_Return>(
        *this, ret, done, params->has_removing_identity() && params->has_from_chat_id(), remove_busy, [params] {
            std::vector<lib::Message_Ptr> commands;
            for (const auto& removee : params->removees()) {
                commands.push_back(std::make_shared<lib::External_Message_Chats_Remove_From_Chat>(
                    from_api_identity_id(params->removing_identity()), from_api_identity_id(params->from_chat_id()),
                    from_api_identity_id(removee)));
            }
            return commands;
        });
}

void WebFunctions::respond_to_chat_invite(const wpb::RespondChatInviteParams* params, wpb::RespondChatInviteReturn* ret,
                                          const Completion& done) {
    const bool required = params->has_responding_identity() && params->has_chat_id();
    const auto self = from_api_identity_id(params->responding_identity());
    const auto chat = from_api_identity_id(params->chat_id());
    switch (params->action()) {
        case wpb::ACCEPT:
            send_single<lib::External_Message_Chats_Accept_Chat_Invite_Return>(
                *this, ret, done, required,
                [&] { return std::make_shared<lib::External_Message_Chats_Accept_Chat_Invite>(self, chat); }, no_fill());
            return;
        case wpb::REJECT:
            send_single<lib::External_Message_Chats_Reject_Chat_Invite_Return>(
                *this, ret, done, required,
                [&] { return std::make_shared<lib::External_Message_Chats_Reject_Chat_Invite>(self, chat); }, no_fill());
            return;
        default: {
            auto state = make_completion_state(done, ret);
            state->set_error(client_errors::ILLEGAL_STATE);
        }
    }
}

void WebFunctions::cancel_chat_invite(const wpb::CancelChatInviteParams* params, wpb::CancelChatInviteReturn* ret,
                                      const Completion& done) {
    send_single<lib::External_Message_Chats_Cancel_Chat_Invite_Return>(
        *this, ret, done,
        params->has_cancelling_identity_id() && params->has_chat_id() && params->has_invitee_identity_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Cancel_Chat_Invite>(
                from_api_identity_id(params->cancelling_identity_id()), from_api_identity_id(params->chat_id()),
                from_api_identity_id(params->invitee_identity_id()));
        },
        no_fill());
}

void WebFunctions::mark_all_messages_as_read(const wpb::MarkAllMessagesAsReadParams* params,
                                             wpb::MarkAllMessagesAsReadReturn* ret, const Completion& done) {
    send_single<lib::External_Message_Chats_Mark_All_Messages_Read_Return>(
        *this, ret, done, params->has_identity_that_read() && params->has_chat_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Mark_All_Messages_Read>(
                from_api_identity_id(params->identity_that_read()), from_api_identity_id(params->chat_id()));
        },
        no_fill());
}

void WebFunctions::set_permission_group(const wpb::SetPermissionGroupParams* params, wpb::SetPermissionGroupReturn* ret,
                                        const Completion& done) {
    send_single<lib::External_Message_Chats_Set_Permission_Group_Return>(
        *this, ret, done, params->has_identity_id() && params->has_chat_id() && params->has_target_identity_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Set_Permission_Group>(
                from_api_identity_id(params->identity_id()), from_api_identity_id(params->chat_id()),
                from_api_identity_id(params->target_identity_id()), params->permission_group());
        },
        no_fill());
}

void WebFunctions::delete_messages(const wpb::DeleteMessagesParams* params, wpb::DeleteMessagesReturn* ret,
                                   const Completion& done) {
    send_single<lib::External_Message_Chats_Delete_Messages_Return>(
        *this, ret, done, params->has_identity_id() && params->has_chat_id(),
        [params] {
            std::vector<lib::message::Id> ids;
            for (const auto& id : params->message_ids()) ids.push_back({id.message_id()});
            return std::make_shared<lib::External_Message_Chats_Delete_Messages>(
                from_api_identity_id(params->identity_id()), from_api_identity_id(params->chat_id()), std::move(ids));
        },
        no_fill());
}

void WebFunctions::delete_all_messages(const wpb::DeleteAllMessagesParams* params, wpb::DeleteAllMessagesReturn* ret,
                                       const Completion& done) {
    send_single<lib::External_Message_Chats_Delete_All_Messages_Return>(
        *this, ret, done, params->has_identity_id() && params->has_chat_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Delete_All_Messages>(
                from_api_identity_id(params->identity_id()), from_api_identity_id(params->chat_id()));
        },
        no_fill());
}

void WebFunctions::delete_all_local_messages(const wpb::DeleteAllLocalMessagesParams* params,
                                             wpb::DeleteAllLocalMessagesReturn* ret, const Completion& done) {
    send_single<lib::External_Message_Chats_Delete_All_Local_Messages_Return>(
        *this, ret, done, params->has_identity_id() && params->has_chat_id(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Delete_All_Local_Messages>(
                from_api_identity_id(params->identity_id()), from_api_identity_id(params->chat_id()));
        },
        no_fill());
}

void WebFunctions::set_meta_data(const wpb::SetMetaDataParams* params, wpb::SetMetaDataReturn* ret,
                                 const Completion& done) {
    send_single<lib::External_Message_Chats_Set_Meta_Data_Return>(
        *this, ret, done, params->has_identity_id() && params->has_chat_id() && params->has_meta_data(),
        [params] {
            return std::make_shared<lib::External_Message_Chats_Set_Meta_Data>(
                from_api_identity_id(params->identity_id()), from_api_identity_id(params->chat_id()),
                params->meta_data());
        },
        no_fill());
}

}  // namespace messenger::web
