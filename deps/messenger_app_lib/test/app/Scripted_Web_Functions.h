// A WebFunctions_Interface whose every method runs one scripted behaviour with the method's name,
// its Return (as a message) and the completion.
#pragma once

#include <google/protobuf/message_lite.h>

#include <functional>
#include <string>
#include <vector>

#include "app/WebFunctions_Interface.h"
#include "web_api.pb.h"
#include "web_api_kept_files.pb.h"
#include "web_api_mycv.pb.h"

namespace app_test {

using Behaviour = std::function<void(const std::string& name, const google::protobuf::MessageLite& params,
                                     google::protobuf::MessageLite& ret, const messenger::web::Completion& done)>;

// Calls are recorded and forwarded on the calling thread without a lock, so calls from several
// threads have to be serialised by the test. Whether and when the completion runs is up to the
// behaviour; nothing here invokes it.
class Scripted_Web_Functions final : public messenger::web::WebFunctions_Interface,
                                     public messenger::web::WebFunctions_MyCv_Interface {
public:
    // Has to be set before the first call, since invoking an empty std::function throws
    // std::bad_function_call.
    Behaviour behaviour;
    // Method names in call order, repeats included.
    std::vector<std::string> called;

// The stringised method name is both the recorded entry and the behaviour's first argument, so one
// behaviour can serve many methods and branch on it. Both pointers are dereferenced and must not
// be null.
#define CV_SCRIPTED(name, Params, Return)                                                               \
    void name(const com::corvelant::messenger::web::Params* params, com::corvelant::messenger::web::Return* ret, \
              const messenger::web::Completion& done) override {                                         \
        called.push_back(#name);                                                                        \
        behaviour(#name, *params, *ret, done);                                                          \
    }
    CV_WEB_FUNCTIONS(CV_SCRIPTED)
#undef CV_SCRIPTED
    void request_add_contact_by_mycvid(const com::corvelant::messenger::web::RequestAddContactByMyCVIdParams* params,
                                       com::corvelant::messenger::web::RequestAddContactByMyCVIdReturn* ret,
                                       const messenger::web::Completion& done) override {
        // Recorded before the behaviour runs, so the name is there even if the behaviour throws.
        called.push_back("request_add_contact_by_mycvid");
        behaviour("request_add_contact_by_mycvid", *params, *ret, done);
    }
};

}  // namespace app_test
