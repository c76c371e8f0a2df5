/*
 * Ties error numbers to the schema's texts, looked up by reflection when a message is asked for.
 */
#include "messenger_client_lib/src/lib/errors/Client_Error_Category.h"

#include <string>

#include "client_errors.pb.h"

namespace com::corvelant::messenger::lib {
namespace {

class Messenger_Client_Error_Category final : public std::error_category {
public:
    const char* name() const noexcept override { return "Messenger_Client_Error"; }

    std::string message(int value) const override {
        const auto* descriptor = client_errors::Client_Error_descriptor()->FindValueByNumber(value);
        if (descriptor == nullptr) {
            return "Unknown error number";
        }
        return descriptor->options().GetExtension(client_errors::error_text);
    }
};

}  // namespace

const std::error_category& messenger_client_error_category() noexcept {
    // Error codes compare categories by address, so there must be just this one instance.
    static const Messenger_Client_Error_Category category;
    return category;
}

std::error_code make_client_error_code(int value) noexcept {
    // A zero in the messenger category would not compare equal to a default std::error_code.
    if (value == 0) {
        return {};
    }
    return {value, messenger_client_error_category()};
}

}  // namespace com::corvelant::messenger::lib
