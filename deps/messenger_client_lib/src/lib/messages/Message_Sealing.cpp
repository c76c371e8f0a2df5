/*
 * Builds the envelope, the outgoing message and its inner content, then seals that content into a
 * signed container. The steps build on one another: make_message_content copies from a message
 * that already has its envelope and nonce, and seal_message_content serializes the content as it
 * stands, so the caller has to fill it in before that. No state is kept between calls; the engines
 * are fetched from the crypto provider each time.
 */
#include "messages/Message_Sealing.h"

#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::messages {
namespace {

constexpr int kNonceBytes = 16;

crypto::Bytes to_bytes(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }
std::string to_string(const crypto::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

api::Envelope make_envelope(const chat::Id& chat, const identity::Id& from, const identity::Id& to) {
    api::Envelope envelope;
    envelope.mutable_from()->set_identity(from.id);
    envelope.mutable_from()->set_datacenter(from.datacenter);
    envelope.mutable_to()->set_identity(to.id);
    envelope.mutable_to()->set_datacenter(to.datacenter);
    // Calling mutable_chat() marks the field as present even if both strings are empty, so it is
    // left untouched when there is no chat.
    if (!chat.id.empty() || !chat.datacenter.empty()) {
        envelope.mutable_chat()->set_id(chat.id);
        envelope.mutable_chat()->set_datacenter(chat.datacenter);
    }
    return envelope;
}

api::Message make_outgoing_message(const api::MessageId& id, const chat::Id& chat, const identity::Id& from,
                                   const identity::Id& to, const std::string& device_id, bool mark_as_read,
                                   int notify_type) {
    api::Message message;
    *message.mutable_id() = id;
    *message.mutable_envelope() = make_envelope(chat, from, to);
    message.set_mark_as_read(mark_as_read);
    message.mutable_sender_device_id()->set_device_guid(device_id);
    message.set_envelope_nonce(
        to_string(crypto::get_crypto_provider().get_random_number_generator().random_bytes(kNonceBytes)));
    message.mutable_notification()->set_notify_type(static_cast<api::NotificationType>(notify_type));
    return message;
}

api::MessageContent make_message_content(const api::Message& message, const std::string& description) {
    api::MessageContent content;
    content.set_message_description(description);
    *content.mutable_envelope() = message.envelope();
    // Envelope and nonce now stand both outside and inside the part to be encrypted, so a receiver
    // can compare the two. Changing them in the message after this call would make them differ.
    content.set_envelope_nonce(message.envelope_nonce());
    return content;
}

std::tuple<std::string, std::error_code> seal_message_content(api::MessageContent& content,
                                                              const messenger::keys::Public_Private_Key_Pair& own,
                                                              const messenger::keys::Public_Key& recipient) {
    auto& provider = crypto::get_crypto_provider();
    auto& hash = provider.get_fingerprint_hash_engine();
    auto& encryption = provider.get_message_encryption_engine();
    auto& signature = provider.get_signature_engine();

    // Set before serializing, so that the sender's fingerprint ends up inside the ciphertext. It
    // stays in `content` even when a later step fails.
    content.set_signature_key_fingerprint(to_string(hash.hash(own.public_key, {}).hash));
    std::string plaintext;
    if (!content.SerializeToString(&plaintext))
        return {std::string(), make_client_error_code(client_errors::PROTO_SERIALIZE_ERROR)};
    auto encrypted = encryption.encrypt(to_bytes(plaintext), recipient.public_key);
    if (encrypted.error) return {std::string(), encrypted.error};

    api::CryptoContainer container;
    // The recipient's fingerprint stays readable outside the ciphertext, so the receiver can pick
    // the matching private key before decrypting.
    container.set_public_key_fingerprint_used(to_string(hash.hash(recipient.public_key, {}).hash));
    // The signature covers the ciphertext, not the plaintext, so encryption has to come first and
    // a check has to run over crypted_content exactly as received.
    auto signed_record = signature.sign(encrypted.data, own.private_key);
    if (signed_record.error) return {std::string(), signed_record.error};
    container.set_signature(to_string(signed_record.signature));
    container.set_crypted_content(to_string(encrypted.data));
    std::string sealed;
    if (!container.SerializeToString(&sealed))
        return {std::string(), make_client_error_code(client_errors::PROTO_SERIALIZE_ERROR)};
    return {std::move(sealed), std::error_code()};
}

}  // namespace com::corvelant::messenger::lib::messages
