#include "page_binding/binding_backends.h"

#include "app_logger/app_logger.h"
#include "cef/cef_command_line.h"
#include "cv/sync/facade/sync.h"
#include "cv/sync/item_store/persistent_item_storage.h"
#include "cv/sync/local_key/local_key.h"
#include "folders/folders.h"
#include "settings_db/settings_database.h"

namespace com::corvelant::client::ui {

namespace {

// The back ends of a binding built without the messenger application (tests that need no messenger):
// every messenger page call is answered at once with the error text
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

SyncFactory program_sync_factory(std::shared_ptr<sync::Local_Key_Source> key_service,
                                 std::chrono::milliseconds service_timeout) {
    return [key_service, service_timeout](const SyncRedirect::Api& api, const SyncRedirect::Web& web,
                         const BindingFolders& folders) -> std::unique_ptr<sync::Sync> {
        SettingsDatabase* database = get_settings_database();
        if (!database) {
            app_log(spdlog::level::err, "the sync engine is not started: no settings database");
            return nullptr;
        }
        // Without a data folder there is nowhere to keep a key: nothing sealed is loaded or saved.
        // The key is asked for at the store's first use (bounded by the service time-out), not
        // here: that is the engine's start, the message-handler thread's first task, so a stalled
        // keyring holds up the page's calls but not the program's start.
        std::unique_ptr<sync::PersistentItemStorage_Desktop> storage;
        if (folders.data.empty()) {
            storage = std::make_unique<sync::PersistentItemStorage_Desktop>(*database, std::optional<sync::Local_Key>());
        } else {
            storage = std::make_unique<sync::PersistentItemStorage_Desktop>(
                *database, [folder = folders.data, key_service, service_timeout](bool sealed_data) {
                    return sync::Local_Key::obtain_keys(folder, key_service, service_timeout, sealed_data);
                });
        }
        return std::make_unique<sync::Sync>(sync::Api_Section{api.url, api.bucket, api.push_url, api.badges_list},
                                            sync::Web_Section{web.url, web.username, web.password},
                                            std::move(storage), std::nullopt);
    };
}

BindingBackends stand_in_backends() {
    BindingBackends backends;
    backends.create_sync = program_sync_factory(nullptr);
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
