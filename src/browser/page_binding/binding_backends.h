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

#include "messenger_config/messenger_config.h"
#include "page_binding/update_backend.h"
#include "sync_redirect/sync_redirect.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

class Messenger;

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
};
}  // namespace sync

// The Messenger family's messenger object.
class Messenger {
public:
    virtual ~Messenger() = default;
    virtual void init(const Messenger_Config& config, sync::Sync& sync) = 0;
};

struct BindingBackends {
    std::function<std::unique_ptr<sync::Sync>(const SyncRedirect::Api& api, const SyncRedirect::Web& web)> create_sync;
    std::function<std::unique_ptr<Messenger>()> create_messenger;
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
