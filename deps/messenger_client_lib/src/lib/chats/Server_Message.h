// An opened inbox message as the chats service handles it: the fields of the inbox entry and its
// envelope, and per kind the extra content. Built on the stack for one dispatch.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "chats/Chat_Event.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"
#include "identity/Message_Id.h"

namespace com::corvelant::messenger::lib {

enum Incoming_Message_Dispatch_Type : int32_t {
    UNKNOWN_MESSAGE = 0,
    CHAT_MESSAGE = 1,
    RECEIVE_CONFIRMATION = 2,
    READ_CONFIRMATION = 3,
    FILE_CHAT_MESSAGE = 4,
    CHAT_MESSAGES_DELETED = 5,
};

class Server_Message {
public:
    // Throws std::logic_error "ReceiveState unknown value." for states other than 1 to 3.
    Server_Message(std::string message_id, chat::Id chat, identity::Id from, identity::Id to, int32_t receive_state,
                   int64_t timestamp)
        : message_id(std::move(message_id)), chat(std::move(chat)), from(std::move(from)), to(std::move(to)),
          receive_state(checked(receive_state)), timestamp(timestamp) {}
    virtual ~Server_Message() = default;
    virtual Incoming_Message_Dispatch_Type get_type() const = 0;
    Incoming_Message_Dispatch_Type message_type() const { return get_type(); }

    std::string message_id;
    chat::Id chat;
    identity::Id from;
    identity::Id to;
    uint8_t receive_state;
    int64_t timestamp;

private:
    static uint8_t checked(int32_t state) {
        if (state < message::NOT_RECEIVED || state > message::READ) throw std::logic_error("ReceiveState unknown value.");
        return static_cast<uint8_t>(state);
    }
};

namespace chats {

class Server_Message_Chat_Message : public Server_Message {
public:
    using Server_Message::Server_Message;
    Incoming_Message_Dispatch_Type get_type() const override { return lib::CHAT_MESSAGE; }
    virtual void to_event_content(Chat_Event& event) const {
        event.content = Chat_Message_Content{message_text, SEND_BY_USER, false};
    }
    void fill_chat_event(Chat_Event& event) const { to_event_content(event); }

    std::string message_text;
};

// A received file event carries its content extra, as the stored row does.
class Server_Message_File_Chat_Message final : public Server_Message_Chat_Message {
public:
    using Server_Message_Chat_Message::Server_Message_Chat_Message;
    Incoming_Message_Dispatch_Type get_type() const override { return lib::FILE_CHAT_MESSAGE; }
    void to_event_content(Chat_Event& event) const override {
        File_Message_Content content;
        content.text = file_text;
        content.download_uri = download;
        content.thumbnail = thumbnail;
        content.content_type = content_type;
        content.content_extra = content_extra;
        content.content_size = content_size;
        content.content_width = content_width;
        content.content_height = content_height;
        content.send_state = SEND_BY_USER;
        event.content = std::move(content);
    }

    std::string file_text;
    std::string content_type;
    std::string download;
    std::string thumbnail;
    std::string content_extra;
    int32_t content_size = 0;
    int32_t content_width = 0;
    int32_t content_height = 0;
};

class Server_Message_Chat_Confirmation : public Server_Message {
public:
    using Server_Message::Server_Message;
    virtual int32_t get_confirmed_state() const = 0;
    int32_t confirmed_receive_state() const { return get_confirmed_state(); }

    std::string subject_message_id;
};

class Server_Message_Chat_Receive_Confirmation final : public Server_Message_Chat_Confirmation {
public:
    using Server_Message_Chat_Confirmation::Server_Message_Chat_Confirmation;
    Incoming_Message_Dispatch_Type get_type() const override { return lib::RECEIVE_CONFIRMATION; }
    int32_t get_confirmed_state() const override { return message::RECEIVED; }
};

class Server_Message_Chat_Read_Confirmation final : public Server_Message_Chat_Confirmation {
public:
    using Server_Message_Chat_Confirmation::Server_Message_Chat_Confirmation;
    Incoming_Message_Dispatch_Type get_type() const override { return lib::READ_CONFIRMATION; }
    int32_t get_confirmed_state() const override { return message::READ; }
};

class Server_Message_Chat_Messages_Deleted final : public Server_Message {
public:
    using Server_Message::Server_Message;
    Incoming_Message_Dispatch_Type get_type() const override { return lib::CHAT_MESSAGES_DELETED; }

    enum Kind { NEITHER, MESSAGES, CHAT } kind = NEITHER;
    std::vector<std::string> message_ids;
    int64_t deleted_timestamp = 0;
    chat::Id deleted_chat;
};

}  // namespace chats
}  // namespace com::corvelant::messenger::lib
