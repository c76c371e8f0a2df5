// The binding object the program runs with. Its construction runs the whole start-up of the
// page API's back ends (the voice library among them); its destruction shuts them down.
#include "messenger_backend/messenger_backend.h"
#include "page_binding/cv_binding_browser.h"
#include "settings_db/settings_database.h"
#include "shell/main_context.h"

namespace com::corvelant::client::ui {

CefRefPtr<CVBindingBrowser> MainContext::CreateBindingBrowser(const DeploymentSettings& deployment) {
    BindingSetup setup = process_binding_setup();
    setup.lookup_settings = deployment.lookup;
    setup.backends.create_messenger = program_messenger_factory();
    setup.last_run_unclean = last_run_unclean_;
    setup.settings_kept_aside = settings_kept_aside_;
    setup.settings_not_saved = settings_database_->unsaved_reason();
    return new CVBindingBrowser(std::move(setup));
}

}  // namespace com::corvelant::client::ui
