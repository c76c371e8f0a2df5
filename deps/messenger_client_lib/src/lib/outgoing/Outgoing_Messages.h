// "message_send_state_update": a chat message's new send state.
#pragma once

#include <cstdint>
#include <string>

#include "identity/Chat_Id.h"
#include "root/External_Message.h"

namespace com::corvelant::messenger::lib {

// Carries a chat message's new send state to the page, built by Outgoing_Service for each distinct
// message and chat pair of a settled batch.
class External_Message_UI_Chat_Message_Send_State_Update final : public External_Message {
public:
    // The state is stored unchecked: SEND_BY_USER once the sent rows' removal is committed,
    // ONLY_THIS_DEVICE after a finally refused row is removed.
    External_Message_UI_Chat_Message_Send_State_Update(chat::Id chat_id, std::string message, int32_t state)
        : chat(std::move(chat_id)), message_id(std::move(message)), send_state(state) {}
    int type_id() const override { return 89; }
    chat::Id chat;
    std::string message_id;
    int32_t send_state;
};

}  // namespace com::corvelant::messenger::lib
