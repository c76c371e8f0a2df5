// Opening one sealed container of the inbox: it must be addressed to a key the account holds, decrypt
// with it, parse, name its sender, be meant for the own identity holding that key, and carry a valid
// signature by an IDENTITY_SIGN key stored for the named sender. Nothing stored is changed.
// Worker thread only (the key service is).
#pragma once

#include <system_error>
#include <tuple>

#include "messenger_client_lib/src/lib/errors/Log_Line.h"

#include "messages.pb.h"

namespace com::corvelant::messenger::lib::keys {
class Keys_Service;
}

namespace com::corvelant::messenger::lib::incoming {

// NOT_FOUND (1003) means only a key is missing, the own one or the sender's: the entry may open
// once that key is known. Every other error means the container will never open.
std::tuple<std::error_code, api::MessageContent> decrypt_and_validate_crypto_container(
    const api::CryptoContainer& container, keys::Keys_Service& keys, Log_Source& logger);

}  // namespace com::corvelant::messenger::lib::incoming
