// What the binding object is built with: its folders, the voice library's function table and the
// back ends it starts and stops (the sync facade, the messenger, the updater). The program fills
// it from its main context; tests put fakes in. The defaults: the sync facade over the real engine
// and cloud libraries, a messenger that answers "Not initialised", an update backend without an
// updater.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "messenger_config/messenger_config.h"
#include "page_binding/update_backend.h"
#include "sync_redirect/sync_redirect.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::mycorvelant::global_presence {
class Global_Presence_Service;
}

namespace com::corvelant::client::ui {

class Messenger;
struct BindingFolders;

namespace sync {
// The sync facade (cv/sync/facade/sync.h): the binding object's one way to the account manager and
// the synchronised items.
class Sync;
class Local_Key_Source;
}  // namespace sync

// The Messenger family's messenger object. It is made with the record handler through which every
// answer and event of the messenger comes back, (error, name, return id, payload), called on the
// messenger's own worker thread; destruction ends that worker, after which the handler is not
// called again.
using MessengerRecordHandler =
    std::function<void(const std::string&, const std::string&, const std::string&, const std::string&)>;

class Messenger {
public:
    virtual ~Messenger() = default;
    virtual void init(const Messenger_Config& config, sync::Sync& sync) = 0;
    // A page call: web method name, base64 parameters, return id. Answered by one record through
    // the handler (also before `init`). Called on the message-handler thread.
    virtual void call_method(const std::string& name, const std::string& params, const std::string& return_id) {
        (void)name, (void)params, (void)return_id;
    }
    // Stops the messenger's work (its worker and its library); later page calls are answered
    // "Not initialised". A step of the binding's shut-down, after the sync engine stopped.
    virtual void shutdown() {}
    // The presence service the sync engine hands to the account manager; null when there is none.
    virtual mycorvelant::global_presence::Global_Presence_Service* presence_service() { return nullptr; }
};

using SyncFactory = std::function<std::unique_ptr<sync::Sync>(const SyncRedirect::Api& api, const SyncRedirect::Web& web,
                                                               const BindingFolders& folders)>;

// The sync facade of the program: the real engine over the back-end addresses, its items and
// account record kept in the settings database under the data folder's local key (from `key_service`
// when it answers, else the data folder's key file; null: the key file only). Without a settings
// database it makes none; without a data folder the items are not kept (no local key). Each call
// to the key service is waited for at most `service_timeout` (the service's time-out, 10 s).
SyncFactory program_sync_factory(std::shared_ptr<sync::Local_Key_Source> key_service,
                                 std::chrono::milliseconds service_timeout = std::chrono::milliseconds(10000));

struct BindingBackends {
    // Null, or making none: the binding runs without the sync glue (its page functions answer
    // their defaults).
    SyncFactory create_sync;
    std::function<std::unique_ptr<Messenger>(MessengerRecordHandler records, const BindingFolders& folders)>
        create_messenger;
    std::shared_ptr<UpdateBackend> updates;
};

// The default back ends: the program's sync facade with the key file only, and the stand-ins of
// the messenger and the updater.
BindingBackends stand_in_backends();

struct BindingFolders {
    std::filesystem::path data;               // per-user data folder ("sync_redirect.json", "next.patch")
    std::filesystem::path logs;               // the data folder's "logs"
    std::filesystem::path program;            // the running program's folder ("soundbackends", ".lock")
    std::filesystem::path browser_user_data;  // the browser engine's user-data folder (crash reports)
};

// The folders of this process: the data and logs folders for the process's command line, the
// program folder, and the browser engine's user-data folder.
BindingFolders process_binding_folders();

}  // namespace com::corvelant::client::ui
