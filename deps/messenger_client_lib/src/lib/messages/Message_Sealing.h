// Building and sealing the copies of a chat message or receipt. Each copy is addressed to one
// identity: its MessageContent is serialized, encrypted for the recipient's IDENTITY_ENCRYPT key
// with the provider's message engine and the ciphertext signed with the sender's IDENTITY_SIGN key.
// Pure functions over the process-wide crypto provider; any thread.
#pragma once

#include <string>
#include <system_error>
#include <tuple>

#include "crypto/Key_Records.h"
#include "identity/Chat_Id.h"
#include "identity/Identity_Id.h"

#include "messages.pb.h"

namespace com::corvelant::messenger::lib::messages {

inline constexpr char kChatMessageDescription[] = "chat message";
inline constexpr char kReceiveConfirmationDescription[] = "receive confirmation";
inline constexpr int kNotifyMessage = 4;

// `chat` is set only when the chat id or its datacenter is non-empty.
api::Envelope make_envelope(const chat::Id& chat, const identity::Id& from, const identity::Id& to);
// Every field but `content`; the 16-byte envelope nonce is drawn anew for each copy.
api::Message make_outgoing_message(const api::MessageId& id, const chat::Id& chat, const identity::Id& from,
                                   const identity::Id& to, const std::string& device_id, bool mark_as_read,
                                   int notify_type);
api::MessageContent make_message_content(const api::Message& message, const std::string& description);
// Writes the sender's key fingerprint into `content` and returns the serialized CryptoContainer.
// The engines' errors pass unchanged (1920 for a recipient key that is not 32 bytes, 1932 for a
// signing key that is not 64); PROTO_SERIALIZE_ERROR (1901) when the content does not serialize.
std::tuple<std::string, std::error_code> seal_message_content(api::MessageContent& content,
                                                              const messenger::keys::Public_Private_Key_Pair& own,
                                                              const messenger::keys::Public_Key& recipient);

}  // namespace com::corvelant::messenger::lib::messages
