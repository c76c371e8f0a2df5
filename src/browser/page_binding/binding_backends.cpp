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

// Until the messenger application lands, every page call is answered at once with the error text
// "Not initialised", as the real messenger answers calls that come before its start.
class StandInMessenger final : public Messenger {
public:
    explicit StandInMessenger(MessengerRecordHandler records) : records_(std::move(records)) {}
    void init(const Messenger_Config&, sync::Sync&) override {}
    void call_method(const std::string& name, const std::string&, const std::string& return_id) override {
        if (records_) records_("Not initialised", name, return_id, "");
    }

private:
    const MessengerRecordHandler records_;
};

}  // namespace

BindingBackends stand_in_backends() {
    BindingBackends backends;
    backends.create_sync = [](const SyncRedirect::Api&, const SyncRedirect::Web&) -> std::unique_ptr<sync::Sync> {
        return std::make_unique<StandInSync>();
    };
    backends.create_messenger = [](MessengerRecordHandler records, const BindingFolders&) -> std::unique_ptr<Messenger> {
        return std::make_unique<StandInMessenger>(std::move(records));
    };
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
