// The web methods as the method table calls them: (read-only Params, Return to fill, completion).
// A method calls the completion exactly once with its error code, before it returns or later from
// any thread; it keeps a copy of the completion to answer later.
#pragma once

#include <functional>

#include "app/Web_Method_List.h"

namespace com::corvelant::messenger::web {
#define CV_DECLARE_WEB_MESSAGES(name, Params, Return) class Params; class Return;
CV_WEB_FUNCTIONS(CV_DECLARE_WEB_MESSAGES)
#undef CV_DECLARE_WEB_MESSAGES
class RequestAddContactByMyCVIdParams;
class RequestAddContactByMyCVIdReturn;
}  // namespace com::corvelant::messenger::web

namespace messenger::web {

namespace wpb = com::corvelant::messenger::web;

using Completion = std::function<void(int)>;

class WebFunctions_Interface {
public:
    virtual ~WebFunctions_Interface() = default;
#define CV_DECLARE_WEB_FUNCTION(name, Params, Return) \
    virtual void name(const wpb::Params* params, wpb::Return* ret, const Completion& done) = 0;
    CV_WEB_FUNCTIONS(CV_DECLARE_WEB_FUNCTION)
#undef CV_DECLARE_WEB_FUNCTION
};

class WebFunctions_MyCv_Interface {
public:
    virtual ~WebFunctions_MyCv_Interface() = default;
    virtual void request_add_contact_by_mycvid(const wpb::RequestAddContactByMyCVIdParams* params,
                                               wpb::RequestAddContactByMyCVIdReturn* ret,
                                               const Completion& done) = 0;
};

}  // namespace messenger::web
