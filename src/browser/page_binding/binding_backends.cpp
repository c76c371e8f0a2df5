#include "page_binding/binding_backends.h"

#include "cef/cef_command_line.h"
#include "folders/folders.h"

namespace com::corvelant::client::ui {

namespace {

// Until the account glue lands there is no engine to start; the account, badge and integration
// page functions answer their defaults.
class StandInSync final : public sync::Sync {
public:
    void init_sync(const std::string&, Messenger&) override {}
    void try_login() override {}
    void shutdown() override {}
};

class StandInMessenger final : public Messenger {
public:
    void init(const Messenger_Config&, sync::Sync&) override {}
};

}  // namespace

BindingBackends stand_in_backends() {
    BindingBackends backends;
    backends.create_sync = [](const SyncRedirect::Api&, const SyncRedirect::Web&) -> std::unique_ptr<sync::Sync> {
        return std::make_unique<StandInSync>();
    };
    backends.create_messenger = []() -> std::unique_ptr<Messenger> { return std::make_unique<StandInMessenger>(); };
    backends.updates = stand_in_update_backend();
    return backends;
}

BindingFolders process_binding_folders() {
    const auto command_line = CefCommandLine::GetGlobalCommandLine();
    BindingFolders folders;
    folders.data = get_app_data_path(*command_line);
    folders.logs = get_logs_path(*command_line);
    folders.program = get_executable_directory();
    folders.browser_user_data = get_browser_user_data_path();
    return folders;
}

}  // namespace com::corvelant::client::ui
