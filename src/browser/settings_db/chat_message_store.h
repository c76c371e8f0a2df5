// The text-chat history kept in the settings file. A conversation is the triple (identity,
// server_uuid, unique_id); its messages are numbered 1, 2, 3, ... in the order they are saved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct StoredChatMessage {
    int64_t id = -1;  // ignored by save_message, which numbers the message itself
    int64_t timestamp = 0;
    std::string sender_uuid;
    std::string sender_name;
    std::string content;
    int32_t message_type = 0;
};

// A line to store and the conversation it belongs to.
struct ChatLineToSave {
    std::string identity;
    std::string server_uuid;
    std::string unique_id;
    StoredChatMessage message;
};

struct StoredChatPage {
    int64_t max_id = 0;  // highest id of the conversation; 0 when it has no message
    std::vector<StoredChatMessage> messages;  // ascending id
};

class ChatMessageStore {
public:
    virtual ~ChatMessageStore() = default;

    // Stores the message under the next id of its conversation and returns that id, or -1 when
    // nothing was stored. Database errors are thrown (SQLite::Exception).
    virtual int64_t save_message(std::string_view identity, std::string_view server_uuid,
                                 std::string_view unique_id, const StoredChatMessage& message) = 0;

    // Stores the lines in their order, each under the next id of its conversation, in one commit,
    // and returns their ids in the same order. All or nothing: database errors are thrown
    // (SQLite::Exception) with none of the lines stored.
    virtual std::vector<int64_t> save_messages(const std::vector<ChatLineToSave>& lines) = 0;

    // A page of a conversation: start -1 asks for the newest `count` messages; a page that
    // would run past the newest message gives the newest `count` instead; otherwise up to
    // `count` messages with ids above `start`. Database errors are thrown.
    virtual StoredChatPage get_messages(std::string_view identity, std::string_view server_uuid,
                                        std::string_view unique_id, int64_t start, int64_t count) = 0;
};
