// Runs one typed web method call: parses the Params, calls the web function with a completion,
// and delivers the Return as the call's record. The call's state (Handle_Data) lives as long as
// any copy of the completion; when the last copy goes without the completion having run, the
// record is still answered (see ~Handle_Data).
#pragma once

#include <exception>
#include <istream>
#include <memory>
#include <string>
#include <utility>

#include "app/Callback_Queue.h"
#include "app/WebFunctions_Interface.h"
#include "corvelant_common_lib/src/encryption/base64.h"

namespace messenger::web {

template <typename Interface>
class Webfunctions_Command_Handler {
public:
    Webfunctions_Command_Handler(Interface& target, Callback_Queue_Queue_Interface& queue)
        : target_(&target), queue_(&queue) {}

    template <typename Params, typename Return>
    struct Handle_Data {
        Handle_Data(Webfunctions_Command_Handler* owner, std::unique_ptr<Callback_Data> call_record)
            : handler(owner), record(std::move(call_record)), exceptions_at_start(std::uncaught_exceptions()) {}
        // The release step: a call whose completion never ran is answered here.
        ~Handle_Data() {
            if (!record) return;
            record->error = std::uncaught_exceptions() > exceptions_at_start
                                ? "Exception"
                                : "Method result was not actively returned (this is a bug)";
            try {
                handler->send_result(ret, std::move(record));
            } catch (...) {
                // The record is dropped unanswered.
            }
        }
        Webfunctions_Command_Handler* handler;
        Params params;
        Return ret;
        std::unique_ptr<Callback_Data> record;
        int exceptions_at_start;
    };

    // Takes the record over (it is null afterwards).
    template <typename Params, typename Return>
    void do_handle_command(std::istream& stream, std::unique_ptr<Callback_Data>& record,
                           void (Interface::*operation)(const Params*, Return*, const Completion&)) {
        auto data = std::make_shared<Handle_Data<Params, Return>>(this, std::move(record));
        if (!data->params.ParseFromIstream(&stream)) {
            data->record->error = "Unable to parse parameters";
            queue_->push(std::move(data->record));
            return;
        }
        Completion done = [data](int code) {
            if (!data->record) return;  // a second call finds the record gone
            data->ret.set_error(code);
            data->handler->send_result(data->ret, std::move(data->record));
        };
        (target_->*operation)(&data->params, &data->ret, done);
    }

    template <typename Return>
    void send_result(const Return& ret, std::unique_ptr<Callback_Data> record) {
        std::string bytes;
        if (ret.SerializeToString(&bytes)) {
            record->payload =
                corvenative_crypto::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } else {
            record->error = "Could not serialize the message";
            record->payload.clear();
        }
        queue_->push(std::move(record));
    }

private:
    Interface* target_;
    Callback_Queue_Queue_Interface* queue_;
};

}  // namespace messenger::web
