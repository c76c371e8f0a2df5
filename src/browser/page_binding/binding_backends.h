// What the binding object is built with: its folders, the voice library's function table and the
// back ends it starts and stops (the sync engine, the messenger, the updater). The program fills
// it from its main context; tests put fakes in. The defaults are the program's stand-ins: a sync
// engine and a messenger that do nothing yet, and an update backend without an updater.
#pragma once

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
// The sync engine as the binding starts and stops it. Called on the thread that builds and
// destroys the binding object.
class Sync {
public:
    virtual ~Sync() = default;
    // Starts the account manager with the messenger and loads the stored items; failures are
    // logged by the engine ("Failed to init sync lib: ...").
    virtual void init_sync(const std::string& text, Messenger& messenger) = 0;
    // Logs in with a kept session, when there is one ("Failed to init account manager: ...").
    virtual void try_login() = 0;
    // Stops the engine's work; first step of the binding's shut-down.
    virtual void shutdown() = 0;
    // The account's messenger credentials: true with the account uuid, the stored login hash and
    // the presence token when the account has all three; false otherwise. Any thread.
    virtual bool messenger_credentials(std::string& account_id, std::string& login_hash, std::string& token) {
        (void)account_id, (void)login_hash, (void)token;
        return false;
    }
    // Asks the account service for the avatars of these contacts; `done` runs once with whether
    // the request ended well. Without an account service it runs at once with false.
    virtual void prerequest_contacts_avatars(const std::vector<std::string>& ids, std::function<void(bool)> done) {
        (void)ids;
        done(false);
    }
};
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

struct BindingBackends {
    std::function<std::unique_ptr<sync::Sync>(const SyncRedirect::Api& api, const SyncRedirect::Web& web)> create_sync;
    std::function<std::unique_ptr<Messenger>(MessengerRecordHandler records, const BindingFolders& folders)>
        create_messenger;
    std::shared_ptr<UpdateBackend> updates;
};

// The program's stand-ins until the account glue, the messenger and the updater land.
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
