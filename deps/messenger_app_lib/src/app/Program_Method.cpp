/*
 * Maps method names to typed handlers and runs the one a page call asks for. The constructor fills
 * the table; call() looks up the name, decodes the parameters into a stream and passes the stream
 * and a prepared record to the row. Whoever holds the record at the end pushes it: call() for
 * early errors, the handler side once it has taken it over.
 */
#include "app/Program_Method.h"

#include <exception>

#include "app/Webfunctions_Command_Handler.h"
#include "corvelant_common_lib/src/encryption/base64.h"
#include "web_api.pb.h"
#include "web_api_kept_files.pb.h"
#include "web_api_mycv.pb.h"

namespace messenger::web {

Program_Method::Program_Method(Callback_Queue_Queue_Interface& queue, WebFunctions_Interface& web_functions,
                               WebFunctions_MyCv_Interface& mycv)
    : queue_(queue),
      web_handler_(std::make_unique<Webfunctions_Command_Handler<WebFunctions_Interface>>(web_functions, queue)),
      mycv_handler_(std::make_unique<Webfunctions_Command_Handler<WebFunctions_MyCv_Interface>>(mycv, queue)) {
    // Rows capture the raw handler pointer. This holds because the object owns the handlers and
    // table_, declared after them, is destroyed first.
    auto* web = web_handler_.get();
// The method name becomes both the table key and the member pointer, so the two cannot drift
// apart.
#define CV_ADD_ROW(name, Params, Return)                                                        \
    table_.emplace(#name, [web](std::istream& stream, std::unique_ptr<Callback_Data>& record) { \
        web->do_handle_command<wpb::Params, wpb::Return>(stream, record, &WebFunctions_Interface::name); \
    });
    CV_WEB_FUNCTIONS(CV_ADD_ROW)
#undef CV_ADD_ROW
    auto* mycv_handler = mycv_handler_.get();
    table_.emplace("request_add_contact_by_mycvid",
                   [mycv_handler](std::istream& stream, std::unique_ptr<Callback_Data>& record) {
                       mycv_handler->do_handle_command<wpb::RequestAddContactByMyCVIdParams,
                                                       wpb::RequestAddContactByMyCVIdReturn>(
                           stream, record, &WebFunctions_MyCv_Interface::request_add_contact_by_mycvid);
                   });
}

Program_Method::~Program_Method() = default;

void Program_Method::call(const std::string& name, const std::string& params, const std::string& return_id) {
    auto record = std::make_unique<Callback_Data>();
    record->name = name;
    record->return_id = return_id;
    // Checked before the name, so a call lacking both a return id and a known name reports
    // "Missing return_id".
    if (return_id.empty()) {
        record->error = "Missing return_id";
        queue_.push(std::move(record));
        return;
    }
    const auto row = table_.find(name);
    if (row == table_.end()) {
        record->error = "Unknown method";
        queue_.push(std::move(record));
        return;
    }
    try {
        // The stream reads straight from this vector without copying, so it must outlive the
        // handler call.
        std::vector<uint8_t> bytes = corvenative_crypto::base64_decode(params);
        vectorwrapbuf buffer(bytes);
        std::istream stream(&buffer);
        row->second(stream, record);
    } catch (const std::exception& e) {
        // Once the record has been handed over, its Handle_Data answers it.
        if (record) {
            // An exception with the text "bad" reaches the page as "Exception:bad".
            record->error = std::string("Exception:") + e.what();
            queue_.push(std::move(record));
        }
    }
}

}  // namespace messenger::web
