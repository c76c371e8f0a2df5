// The binding object the program runs with. The one place where it is made, so its start-up
// sequence can replace this as a whole.
#include "page_binding/cv_binding_browser.h"
#include "page_binding/message_binding.h"
#include "shell/main_context.h"

namespace com::corvelant::client::ui {

CefRefPtr<CVBindingBrowser> MainContext::CreateBindingBrowser() {
    CefRefPtr<CVBindingBrowser> binding(new CVBindingBrowser());
    // No updater runs in this program yet: the update state is that of a client without one,
    // so the page's first call is answered.
    binding->registerBinding("getUpdateState", std::make_unique<MessageBinding<Callback<PropertyMap>>>(
                                                   "getUpdateState", [](Callback<PropertyMap> reply) {
                                                       reply(PropertyMap{{"phase", std::string("disabled")},
                                                                         {"latest_info_json", std::string()},
                                                                         {"channel", std::string()},
                                                                         {"server", std::string()},
                                                                         {"update_ready", false}});
                                                   }));
    return binding;
}

}  // namespace com::corvelant::client::ui
