/*
 * Serializes an event message, wraps it in base64 and pushes it as a record without a return id,
 * which sets it apart from the answer to a page call.
 */
#include "app/Program_Callbacks.h"

#include <google/protobuf/message_lite.h>

#include <stdexcept>

#include "corvelant_common_lib/src/encryption/base64.h"

namespace messenger::web {

void Program_Callbacks::queue_callback(const std::string& name, const google::protobuf::MessageLite& message) {
    std::string bytes;
    if (!message.SerializeToString(&bytes)) {
        throw std::invalid_argument("could not serialize callback parameter");
    }
    // Built only after serialization succeeded, so a failure leaves the queue untouched.
    auto record = std::make_unique<Callback_Data>();
    record->name = name;
    record->payload = corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    queue_->push(std::move(record));
}

}  // namespace messenger::web
