// MyCorvelant: the container of the page-facing glue. It owns the sync facade, the page-event
// record and one I/O worker, and builds over them the default-item object, the sync page glue,
// the account glue, the integration and badge glue and the voice-server account-data updater.
// The glue objects go first (their listeners leave the facade's registry; the updater, which
// holds nothing, after the account glue that reaches it), then the worker drains and joins, then
// the record, last the facade.
// Construction, init, shutdown and destruction run on the thread that builds and destroys the
// binding object.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cv/mycv/mycv_ui_callbacks_record.h"
#include "cv/sync/items/ui_items.h"
#include "page_binding/account_glue.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant3::cv_common {
class IO_Service_Handler;
}

namespace com::corvelant::client::ui {

class CVBindingBrowser;
namespace sync {
class Sync;
}

// What the glue needs of the binding object beyond the page events.
struct Mycv_Host {
    VoiceLibApi voice{};
    // Makes the hotkey family load the active hotkeys from the stored profiles again.
    std::function<void()> reload_hotkeys;
    // Where the account glue keeps avatar files and the recovery-key file and the image caches
    // their "cache" folder; without one the container builds no account glue and no caches.
    std::filesystem::path data_folder;
    // The binding core's connection set (the connections the browser process knows).
    std::function<std::vector<std::uint64_t>()> connection_ids;
    // The server family's connect records, reduced to their "send_mycvid" flag.
    std::function<std::unordered_map<std::uint64_t, bool>()> send_mycvid_flags;
};

class MyCorvelant {
public:
    class Sync;
    class Default_Items;
    class Account;
    class Integration;
    class Badges;
    class Server_Updater;

    MyCorvelant(CVBindingBrowser* browser, Mycv_Host host);  // starts the I/O worker
    ~MyCorvelant();
    MyCorvelant(const MyCorvelant&) = delete;
    MyCorvelant& operator=(const MyCorvelant&) = delete;

    // Takes both over, then builds the glue objects (replacing earlier ones) and hands them to the
    // account family as its parts. The account, integration and badge glue need the host's data
    // folder; without one they are not built.
    void init(std::unique_ptr<sync::Sync> sync, std::unique_ptr<MyCorvelant_UI_Callbacks> callbacks);
    // Stores the account data, saves the items (or marks them while paused), stops the engine.
    void shutdown();

    template <class Binding>
    static std::unique_ptr<MyCorvelant_UI_Callbacks> init_mycv_ui_callbacks(Binding& binding) {
        return make_mycv_ui_callbacks(binding);
    }

    // A new identity text from the voice library; empty (and one error entry) when it refuses.
    static std::string create_identity_text(const VoiceLibApi& voice);
    // The default identity record: remote, named "Default", marked default.
    static sync::Identity Identity(const std::string& unique_identity, const std::string& uuid,
                                   const std::string& nickname);

    CVBindingBrowser* browser() const { return m_browser; }
    const Mycv_Host& host() const { return m_host; }
    sync::Sync* sync_facade() const { return m_sync.get(); }
    MyCorvelant_UI_Callbacks* ui_callbacks() const { return m_ui_callbacks.get(); }
    com::corvelant3::cv_common::IO_Service_Handler& io() { return *m_io; }
    Default_Items* default_items() const { return m_default_items.get(); }
    Sync* sync_glue() const { return m_sync_glue.get(); }
    Account* account() const { return m_account.get(); }
    Integration* integration() const { return m_integration.get(); }
    Badges* badges() const { return m_badges.get(); }
    Server_Updater* server_updater() const { return m_server_updater.get(); }

    // The account family's parts; absent ones answer the page's defaults. They go before the glue
    // objects they use.
    AccountGlueParts parts;

private:
    CVBindingBrowser* m_browser;
    Mycv_Host m_host;
    std::unique_ptr<sync::Sync> m_sync;
    std::unique_ptr<MyCorvelant_UI_Callbacks> m_ui_callbacks;
    std::unique_ptr<com::corvelant3::cv_common::IO_Service_Handler> m_io;
    std::unique_ptr<Default_Items> m_default_items;
    std::unique_ptr<Sync> m_sync_glue;
    std::unique_ptr<Account> m_account;
    std::unique_ptr<Integration> m_integration;
    std::unique_ptr<Badges> m_badges;
    std::unique_ptr<Server_Updater> m_server_updater;

    void release_glue();
};

}  // namespace com::corvelant::client::ui
