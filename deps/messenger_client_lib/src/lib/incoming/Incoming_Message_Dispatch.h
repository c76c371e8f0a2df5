// Turns an opened inbox message into the chats service's server message of its kind, chosen by
// the packed type of its extra content, and hands it on. Worker thread only.
#pragma once

#include <string>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "chats/Server_Message.h"
#include "messenger_client_lib/src/lib/errors/Log_Line.h"

#include "incoming.pb.h"
#include "messages.pb.h"

namespace com::corvelant::messenger::lib {
class Client_Root;
}

namespace com::corvelant::messenger::lib::incoming {

class Incoming_Message_Dispatch {
public:
    explicit Incoming_Message_Dispatch(Client_Root& root);

    // (success, 0) for a content of no known kind, nothing handed on; NOT_FOUND (1003) when the
    // chats service cannot place the message yet (unknown chat, sender not a member): the entry is
    // kept; ILLEGAL_STATE (1001) when building or handling threw (a receive state out of range).
    std::tuple<std::error_code, Incoming_Message_Dispatch_Type> dispatch_incoming_message(
        const api::InboxUpdate& update, const api::Envelope& envelope, const api::MessageContent& content);

    // The type's full name of a type URL: everything after its last "/" (the whole text without one).
    static std::string type_name_of(const std::string& type_url);

private:
    std::unordered_map<std::string, Incoming_Message_Dispatch_Type> types_;
    Client_Root* root_;
    Log_Source logger_;
};

}  // namespace com::corvelant::messenger::lib::incoming
