// MyCorvelant: the container of the page-facing sync glue. It owns the sync facade, the page-event
// record and one I/O worker, and builds the default-item object and the sync page glue over them.
// Members are destroyed in reverse order: the glue objects first (their listeners leave the
// facade's registry), then the worker drains and joins, then the record, last the facade.
// Construction, init, shutdown and destruction run on the thread that builds and destroys the
// binding object.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
    // Where the account glue keeps avatar files and the recovery-key file; without one the
    // container builds no account glue.
    std::filesystem::path data_folder;
};

class MyCorvelant {
public:
    class Sync;
    class Default_Items;
    class Account;

    MyCorvelant(CVBindingBrowser* browser, Mycv_Host host);  // starts the I/O worker
    ~MyCorvelant();
    MyCorvelant(const MyCorvelant&) = delete;
    MyCorvelant& operator=(const MyCorvelant&) = delete;

    // Takes both over, then builds the default-item object and the sync glue (replacing earlier ones)
    // and hands them to the account family as its sync and item-defaults parts.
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
};

}  // namespace com::corvelant::client::ui
