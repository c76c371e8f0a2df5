#include "incoming/Container_Opening.h"

#include <exception>
#include <string>

#include "crypto/Crypto_Provider.h"
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"
#include "keys/Keys_Service.h"
#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib::incoming {
namespace {

crypto::Bytes to_bytes(const std::string& text) { return crypto::Bytes(text.begin(), text.end()); }

std::tuple<std::error_code, api::MessageContent> failed(int value) {
    return {make_client_error_code(value), api::MessageContent()};
}

}  // namespace

std::tuple<std::error_code, api::MessageContent> decrypt_and_validate_crypto_container(
    const api::CryptoContainer& container, keys::Keys_Service& keys, Log_Source& logger) {
    // 1. The own key pair the container was sealed for. A fingerprint of another length than a
    // digest names no key.
    std::error_code key_error;
    keys::Public_Private_Key own;
    try {
        std::tie(key_error, own) = keys.get_private_key_for_fingerprint(container.public_key_fingerprint_used());
    } catch (const std::exception&) {
        key_error = make_client_error_code(client_errors::NOT_FOUND);
    }
    if (key_error) {
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING)
            << "Error fetching own private key: " << key_error.category().name() << ":" << key_error.value();
        return {key_error, api::MessageContent()};
    }

    // 2. and 3.
    auto& provider = crypto::get_crypto_provider();
    const crypto::Bytes ciphertext = to_bytes(container.crypted_content());
    auto opened = provider.get_message_encryption_engine().decrypt(ciphertext, own.private_key);
    if (opened.error) return {opened.error, api::MessageContent()};
    api::MessageContent content;
    const bool parsed = content.ParseFromArray(opened.data.data(), static_cast<int>(opened.data.size()));
    crypto::secure_delete(opened.data);
    if (!parsed) return failed(client_errors::PROTO_PARSE_ERROR);

    // 4. A sender named, and the message meant for the own identity that holds the key.
    if (!content.has_envelope() || !content.envelope().has_from()) {
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING) << "Received message with no 'from' field in the envelope";
        return failed(client_errors::ILLEGAL_STATE);
    }
    const identity::Id from{content.envelope().from().identity(), content.envelope().from().datacenter()};
    const identity::Id to{content.envelope().to().identity(), content.envelope().to().datacenter()};
    const bool holds_key = content.envelope().has_to() && keys.identity_holds_key(to, own.public_key);
    if (!holds_key) {
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING)
            << "Received message whose 'to' is not the identity holding the key it was sealed for";
        return failed(client_errors::ILLEGAL_STATE);
    }

    // 5. The sender's signing key.
    auto [sender_error, sender_key] = keys.get_public_key_for_fingerprint(content.signature_key_fingerprint(), from);
    if (sender_error) {
        if (sender_error == make_client_error_code(client_errors::NOT_FOUND)) {
            Log_Line(logger, __FILE__, __LINE__, LOG_WARNING) << "The sender does not own the signature fingerprint";
        }
        return {sender_error, api::MessageContent()};
    }
    if (sender_key.key_usage != crypto::Key_Usage::IDENTITY_SIGN) {
        Log_Line(logger, __FILE__, __LINE__, LOG_WARNING) << "The signature fingerprint names no signing key";
        return failed(client_errors::SIGNATURE_VERIFICATION_ERROR);
    }

    // 6. The signature over the ciphertext as received.
    crypto::Signature_Result record;
    record.data = ciphertext;
    record.signature = to_bytes(container.signature());
    if (auto error = provider.get_signature_engine().verify(record, sender_key.public_key)) {
        return {error, api::MessageContent()};
    }
    return {std::error_code(), std::move(content)};
}

}  // namespace com::corvelant::messenger::lib::incoming
