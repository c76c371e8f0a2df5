// CVBindingBrowser: the one browser-side object behind the page API. It is at once the owner of the
// page-function bodies (the eleven family bases and CVApiBindingBase), of the page API's tables
// (bindings by page name, pending return codes, the open browsers) and of the message-handler
// thread "CV_Message_Handler", on which every page call runs, one at a time, in arrival order.
//
// Reference counted: created with new, held by CefRefPtr; the last Release deletes it, on whichever
// thread that is (a re-posted call holds a reference, so it may be the message-handler thread).
//
// Page-call gate, in order (each drop is counted; the first four kinds are logged at a limited
// rate, a refused or failed call of the program's own page every time):
//   1. no browser left            dropped (no_browsers)
//   2. name without "CVClient."   not a page call (not_page_call)
//   3. sender                     only the main frame of a page on the home origin (wrong_sender)
//   -  shut-down begun            answered with 1796 where the call has a reply (after_shutdown)
//   4. page name                  unknown names ignored (unknown_name)
//   5. argument count             a list shorter than the parameter list is refused (short_list)
//   6. the call                   an exception is caught, logged with the page name (failed)
// Steps 1-3 and the shut-down test run on the arriving thread; the message is then copied and
// re-posted to the message-handler thread, where 1 and the shut-down test run again and 4-6 follow.
//
// Threads: onProcessMessageReceived from any thread (the UI thread as a rule); addBrowser,
// removeBrowser and dropPendingReturnCodes on the UI thread; emit_event from any thread. The
// browser set and its "no browsers" flag share one lock; events copy the set under it and send
// outside it.
//
// Life (on the UI thread): the constructor builds the update control (and with it the updater),
// the message-handler thread, then starts the back ends in this order: the messenger, the sync
// facade (back-end addresses from "sync_redirect.json", the data folder's item store and local
// key), the sync glue's container with its page-event record, the facade's start (`init_sync`
// with the messenger's presence service, the messenger's own start, `try_login`), the hotkeys, the voice library (ClientLibEvents::initializeBinding:
// from then on this object is CVBindingBrowser::instance()), the page functions, and ends with
// the crash-report scan (row "General"/"crash_reports"). The shut-down (shutdown(), explicit on the
// program's quit, else from the destructor) refuses page calls from its start, stops the
// message-handler thread (the running call finishes), then shuts the sync glue's container down
// (`MyCorvelant::shutdown`: account data, items, engine stop), lets go of the browsers, stops the
// power meter and the hotkey input and shuts the voice library down
// (ClientLibEvents::destroyBinding), all before the return-code registry, the maps and the
// families go.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_process_message.h"
#include "cef/cef_thread.h"
#include "page_api/binding_bases.h"
#include "page_api/value_writers.h"
#include "page_binding/binding_backends.h"
#include "page_binding/binding_families.h"
#include "page_binding/call_watchdog.h"
#include "page_binding/message_binding.h"
#include "cv/mycv/my_corvelant.h"
#include "page_binding/glue_hotkey_profiles.h"
#include "page_binding/identity_sync.h"
#include "page_binding/return_codes.h"
#include "page_binding/update_manager.h"
#include "connection_state/server_connection_state.h"
#include "voice_lib/voice_lib_api.h"

namespace com::corvelant::client::ui {

// Where the program's own page lives; calls from any other origin are dropped.
inline constexpr std::string_view kHomeOrigin = "cvui://default";

// Counts of the page-call gate, by outcome.
struct PageCallCounters {
    std::uint64_t dispatched = 0;
    std::uint64_t no_browsers = 0;
    std::uint64_t not_page_call = 0;
    std::uint64_t wrong_sender = 0;
    std::uint64_t unknown_name = 0;
    std::uint64_t short_list = 0;
    std::uint64_t failed = 0;
    std::uint64_t after_shutdown = 0;
};

// Whether `url` lies on `origin` (scheme://host[:port]): the URL equals it or continues with '/',
// '?' or '#'. "cvui://default.other" and "cvui://default@other" are not on "cvui://default".
bool url_on_origin(std::string_view url, std::string_view origin);

// Everything the binding object is built with. The program passes its folders (the browser
// engine's user-data folder from CefGetPath(PK_USER_DATA)); the rest defaults to the real voice
// library and the program's stand-in back ends.
struct BindingSetup {
    std::string home_origin = std::string(kHomeOrigin);
    BindingFolders folders;
    VoiceLibApi voice_lib = real_voice_lib_api();
    BindingBackends backends = stand_in_backends();
    std::uint64_t build_number = 0;
    // The name lookup before a connection; unset: the lookup client with `lookup_settings`.
    LookupServiceFactory make_lookup;
    com::corvelant::cvdns::Lookup_Settings lookup_settings;
    MachineIdProvider machine_id = settings_machine_id_provider();
    ConnectPorts connect_ports;
    // What the start found: the last run did not end cleanly (its start marker was still set), and
    // the name a damaged settings file was kept under (empty when none), and why the settings
    // are not saved this run (a read-only or full data folder; empty when they are). A reloading
    // page hears of each.
    bool last_run_unclean = false;
    std::string settings_kept_aside;
    std::string settings_not_saved;
    // A page call that runs on the message-handler thread longer than this is reported to the log
    // with every thread's stack; 0 watches nothing.
    std::int64_t page_call_watch_ms = 10000;
};

// The setup of the program's own binding object: this process's folders, the real voice library,
// the update backend and the installed build number.
BindingSetup process_binding_setup(std::string home_origin = std::string(kHomeOrigin));

// Called with every connection status the page is told of: (connection, status, error, replay).
using ConnectStatusListener = std::function<void(std::uint64_t, int, int, bool)>;
// Called with the own client's talk status: (connection, status).
using TalkStatusListener = std::function<void(std::uint64_t, int)>;
// Called with a change of an own client variable: (connection, variable, old value, new value).
using OwnVariableListener = std::function<void(std::uint64_t, int, const std::string&, const std::string&)>;

class CVBindingBrowser;
class ClientLibEvents;

// A handle on the binding object that does not keep it alive: dialogs, tray jobs and other
// work that may outlive the program's run hold one, so that they never delay the binding's end.
// Any thread; copies share one anchor.
class CVBindingWeak {
public:
    CVBindingWeak() = default;
    // A counted reference while the binding has not begun its shut-down; null afterwards.
    CefRefPtr<CVBindingBrowser> lock() const;

private:
    friend class CVBindingBrowser;
    struct Anchor {
        std::mutex mutex;
        CVBindingBrowser* binding = nullptr;  // guarded by mutex; cleared when the shut-down begins
    };
    explicit CVBindingWeak(std::shared_ptr<Anchor> anchor) : anchor_(std::move(anchor)) {}
    std::shared_ptr<Anchor> anchor_;
};
using CVApiBindingBrowserBase =
    CVApiBindingBase<CVBindingBrowser, CVBindingBrowserAccount, CVBindingBrowserAudio, CVBindingBrowserChannel,
                     CVBindingBrowserClient, CVBindingBrowserGeneral, CVBindingBrowserHotkey, CVBindingBrowserIdentity,
                     CVBindingBrowserMessenger, CVBindingBrowserPermissions, CVBindingBrowserServer, CVBindingBrowserUi>;

class CVBindingBrowser : public CVBindingBrowserAccount,
                         public CVBindingBrowserAudio,
                         public CVBindingBrowserChannel,
                         public CVBindingBrowserClient,
                         public CVBindingBrowserGeneral,
                         public CVBindingBrowserHotkey,
                         public CVBindingBrowserIdentity,
                         public CVBindingBrowserMessenger,
                         public CVBindingBrowserPermissions,
                         public CVBindingBrowserServer,
                         public CVBindingBrowserUi,
                         public CVApiBindingBrowserBase {
public:
    explicit CVBindingBrowser(BindingSetup setup);
    // With the folders of this process and the defaults of BindingSetup; `home_origin` is the
    // origin of the program's own page.
    explicit CVBindingBrowser(std::string home_origin = std::string(kHomeOrigin));
    CVBindingBrowser(const CVBindingBrowser&) = delete;
    CVBindingBrowser& operator=(const CVBindingBrowser&) = delete;

    void AddRef() const override;
    bool Release() const override;
    bool HasOneRef() const override;
    bool HasAtLeastOneRef() const override;

    // Ends the binding's work, once (later calls return at once), on the UI thread while the
    // browser layer is up: from here on page calls are answered with 1796 instead of running;
    // the page call that runs finishes and the queued ones are answered; then the back ends
    // stop (connections left with their quit message, the voice library's cache and the sync
    // engine's data saved, messenger stopped, hotkey thread joined). Weak handles give null from
    // its start. The destructor runs it when nobody did.
    void shutdown();
    bool shutdownBegun() const { return shutdownBegun_.load(std::memory_order_acquire); }
    CVBindingWeak weak() const { return CVBindingWeak(anchor_); }

    // Every process message of the browser process passes here (see the gate above).
    void onProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source_process, CefRefPtr<CefProcessMessage> message);
    // Joins the browser set (once per handle) and re-enables calls after the set had emptied.
    void addBrowser(CefRefPtr<CefBrowser> browser);
    // Leaves the set (matched with IsSame); the flag "no browsers" becomes whether the set is empty.
    void removeBrowser(CefRefPtr<CefBrowser> browser);
    // Destroys every pending return-code function without calling it.
    void dropPendingReturnCodes(CefRefPtr<CefBrowser> browser);
    // The main frame began to load a document (a reload, a navigation): what the page that goes
    // had started ends with it, its input recording and its level-meter starts, after the calls
    // it already made. UI thread.
    void pageLoadStarted();

    // Sends "cvclient_event" [name, values...] to the main frame of every open browser. Values are
    // written by the reply writers (see page_api/value_writers.h); const references are copied.
    template <class... Values>
    void emit_event(const std::string& name, Values&&... values) {
        auto message = CefProcessMessage::Create("cvclient_event");
        auto arguments = message->GetArgumentList();
        arguments->SetSize(1 + sizeof...(Values));
        cef_list_set_string(*arguments, 0, name);
        std::size_t index = 1;
        (cef_list_set_value(*arguments, index++, std::forward<Values>(values)), ...);
        sendToAllBrowsers(message);
    }

    // Stores `binding` under the bare page name; the last registration of a name wins.
    void registerBinding(const std::string& name, std::unique_ptr<MessageBindingBase> binding);

    // The voice-event bridge's text message event; filled by the bridge.
    void emit_text_message_event(uint64 sc_handler_id, uint16 target_mode, uint16 to_client_id,
                                 uint16 from_client_id, const std::string& from_name,
                                 const std::string& from_unique_id, const std::string& message);
    // "groupInfoEvent" with the current groups of a kind (0 server, 1 channel) of the connection.
    void emit_group_list(std::uint64_t sc_handler_id, std::int32_t kind);

    // The binding object the voice library's callbacks serve: set before the library starts,
    // emptied after it is destroyed. Any thread.
    static CVBindingBrowser* instance() { return instance_.load(std::memory_order_acquire); }
    const VoiceLibApi& voiceLib() const { return voiceLib_; }
    const BindingFolders& folders() const { return folders_; }

    // The base page functions.
    void getServerConnectionHandlerList(Callback<uint32, vector<uint64>> reply) override;
    void argumentTests(PropertyMap values) override;
    void getUpdateState(Callback<PropertyMap> reply) override;
    void setUpdateChannel(string channel) override;
    void checkForUpdate(Callback<> reply) override;
    void runUpdate(Callback<> reply) override;
    // Sends what a freshly loaded page needs to rebuild its view, then answers 0 (hot_reload.cpp).
    void hotReload(Callback<uint32> reply) override;
    // Whether the last run ended unexpectedly: its start marker was still set, or the crash-report
    // scan at construction found a report the last run had not seen.
    bool unexpectedShutdown() const { return unexpectedShutdown_; }
    // The name a damaged settings file was kept under at this start; empty when none.
    const std::string& settingsKeptAside() const { return settingsKeptAside_; }
    // Why the settings are not saved this run; empty when they are.
    const std::string& settingsNotSaved() const { return settingsNotSaved_; }

    // The connection table: one record per connection from its status 2 to its status 0. A record
    // handed out stays valid for as long as the caller holds it. Any thread; one lock.
    std::shared_ptr<ServerConnectionState> connection(std::uint64_t id) const;
    // Inserts a new record unless one is there; true when inserted. `server_identity` (see
    // serverIdentity) replaces the one kept for the connection, the record new or not.
    bool addConnection(std::uint64_t id, std::string server_identity = {});
    // True when a record was there.
    bool eraseConnection(std::uint64_t id);
    // Whom the connection's server proved to be: the unique identifier the library derived from
    // the key of the handshake, read when it reported status 2 and kept until status 0. The server
    // can later set its unique identifier among its values to anything (another server's); this
    // one it cannot change. Everything kept per server (chat history, channel passwords, icons,
    // avatars, the permission catalogue) is keyed by it. Empty when none was readable.
    std::string serverIdentity(std::uint64_t id) const;
    std::vector<std::uint64_t> connectionIds() const;

    void setConnectStatusListener(ConnectStatusListener listener);
    ConnectStatusListener connectStatusListener() const;
    // Every status a page hears carries an order ("order"): a live report takes the next one, a
    // replay the last one handed out before it read the status it replays. A page drops a status
    // whose order is below the last one it applied for that connection: a replayed "connected"
    // read before a live "disconnected" never lands after it. Any thread.
    std::uint64_t nextStatusOrder() { return ++statusOrder_; }
    std::uint64_t lastStatusOrder() const { return statusOrder_.load(); }
    void setTalkStatusListener(TalkStatusListener listener);
    TalkStatusListener talkStatusListener() const;
    void setOwnVariableListener(OwnVariableListener listener);
    OwnVariableListener ownVariableListener() const;

    const ConnectPorts& connectPorts() const { return connectPorts_; }
    // The synchronised identities, through the sync glue.
    IdentitySync& identitySync() { return identities_; }
    // The account-service glue's parts (tests put fakes in).
    AccountGlueParts& accountGlue() { return myCorvelant->parts; }
    HotkeyProfileStore& hotkeyProfiles() { return hotkeyProfiles_; }
    // Runs `job` on the account glue's worker thread.
    void postToAccountWorker(std::function<void()> job);
    // The messenger made at start-up (null when the back ends made none), the sync facade the
    // container runs (null before start-up ends and without one) and the container itself.
    Messenger* messengerBackend() const { return messenger_.get(); }
    sync::Sync* syncEngine() const;
    MyCorvelant* myCorvelantContainer() const { return myCorvelant.get(); }

    PageCallCounters counters() const;
    std::size_t bindingCount() const { return bindings.size(); }
    bool noBrowsers() const { return noBrowsers_.load(std::memory_order_acquire); }
    std::size_t browserCount() const;
    // The identifiers of the open browsers.
    std::vector<int> browserIds() const;
    // The first browser of the set (ordered by address), or null.
    CefRefPtr<CefBrowser> firstBrowser() const;
    CefRefPtr<CefTaskRunner> messageHandlerRunner() const { return messageHandlerThread->GetTaskRunner(); }

    // Declared first so that it goes last, after the voice library was shut down.
    ReturnCodeManager returnCodes;

private:
    friend class ClientLibEvents;
    friend class CVBindingWeak;

    void requestSendChannelTextMsg(uint64 sc_handler_id, string message, string channel_id,
                                   Callback<uint32, string> reply) override;
    void requestSendPrivateTextMsg(uint64 sc_handler_id, string message, uint16 target_client_id, bool poke,
                                   Callback<uint32, string> reply) override;
    void requestSendServerTextMsg(uint64 sc_handler_id, string message, Callback<uint32, string> reply) override;

    // The family each table token names. Api binds on the CVApiBindingBase part, whose members
    // this object overrides: the call through the member pointer needs no pointer adjustment.
    using FamilyAccount = CVBindingBrowserAccount;
    using FamilyAudio = CVBindingBrowserAudio;
    using FamilyChannel = CVBindingBrowserChannel;
    using FamilyClient = CVBindingBrowserClient;
    using FamilyGeneral = CVBindingBrowserGeneral;
    using FamilyHotkey = CVBindingBrowserHotkey;
    using FamilyIdentity = CVBindingBrowserIdentity;
    using FamilyMessenger = CVBindingBrowserMessenger;
    using FamilyPermissions = CVBindingBrowserPermissions;
    using FamilyServer = CVBindingBrowserServer;
    using FamilyUi = CVBindingBrowserUi;
    using FamilyApi = CVApiBindingBrowserBase;

    ~CVBindingBrowser() override;

    void startBackends();
    void startFacade(const Messenger_Config& messenger_config);
    void shutdownBackends();
    void scanCrashReports();
    void registerAllBindings();
    // Answers a page call that arrived after the shut-down began with 1796, where it has a reply.
    void refuseAfterShutdown(const CefRefPtr<CefFrame>& frame, CefProcessId source_process,
                             const std::string& page_name, const CefRefPtr<CefListValue>& arguments);
    bool tryAddRef() const;
    bool senderAllowed(const CefRefPtr<CefFrame>& frame);
    // Counts a message that came while no browser is open, and logs it at a limited rate.
    void noteNoBrowsers(const std::string& name);
    void dispatchPageCall(const CefRefPtr<CefFrame>& frame, CefProcessId source_process, const std::string& page_name,
                          const CefRefPtr<CefListValue>& arguments);
    void sendToAllBrowsers(const CefRefPtr<CefProcessMessage>& message);

public:
    // While one lives, the events its thread emits go only to `frame` (a page that asked for a
    // replay of what it missed), not to every page. Other threads' events are not affected.
    class EmitOnlyTo {
    public:
        explicit EmitOnlyTo(CefRefPtr<CefFrame> frame);
        ~EmitOnlyTo();
        EmitOnlyTo(const EmitOnlyTo&) = delete;
        EmitOnlyTo& operator=(const EmitOnlyTo&) = delete;

    private:
        CefRefPtr<CefFrame> frame_;
        CefFrame* previous_;
    };

private:

    struct Counters {
        std::atomic<std::uint64_t> dispatched{0}, no_browsers{0}, not_page_call{0}, wrong_sender{0},
            unknown_name{0}, short_list{0}, failed{0}, after_shutdown{0};
    };

    static std::atomic<CVBindingBrowser*> instance_;

    const std::string homeOrigin_;
    const BindingFolders folders_;
    const VoiceLibApi voiceLib_;
    const BindingBackends backends_;
    const ConnectPorts connectPorts_;
    LookupServiceFactory makeLookup_;
    com::corvelant::cvdns::Lookup_Settings lookupSettings_;
    MachineIdProvider machineId_;

    mutable std::mutex connectionsMutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<ServerConnectionState>> connections_;
    std::unordered_map<std::uint64_t, std::string> serverIdentities_;  // under connectionsMutex_
    mutable std::mutex listenerMutex_;
    ConnectStatusListener connectStatusListener_;
    std::atomic<std::uint64_t> statusOrder_{0};
    TalkStatusListener talkStatusListener_;
    OwnVariableListener ownVariableListener_;
    // Written only while constructing; read without a lock afterwards.
    std::unordered_map<std::string, std::unique_ptr<MessageBindingBase>> bindings;
    IdentitySync identities_{[this] { return myCorvelant.get(); }};
    // The hotkey profiles the hotkey family edits (the glue's synchronised ones).
    GlueHotkeyProfiles hotkeyProfiles_{[this] { return myCorvelant.get(); }};
    std::unique_ptr<Messenger> messenger_;
    // The sync glue's container: built after the messenger, gone before it (its shut-down runs
    // first, in shutdownBackends).
    std::unique_ptr<MyCorvelant> myCorvelant;

    mutable std::mutex browsersMutex_;
    std::set<CefRefPtr<CefBrowser>> browsers;  // by handle address; guarded by browsersMutex_
    std::atomic<bool> noBrowsers_{false};       // written under browsersMutex_
    // After the browser set: its updater, stopped when it goes, may still raise an event.
    UpdateManager updateControl;

    // Before the handler thread: the thread it watches is stopped first.
    CallWatchdog callWatchdog_;
    CefRefPtr<CefThread> messageHandlerThread;
    Counters counters_;
    bool unexpectedShutdown_ = false;  // set while constructing, read-only afterwards
    const std::string settingsKeptAside_;
    const std::string settingsNotSaved_;
    mutable std::atomic<int> refCount_{0};
    std::shared_ptr<CVBindingWeak::Anchor> anchor_ = std::make_shared<CVBindingWeak::Anchor>();
    std::atomic<bool> shutdownBegun_{false};
};

}  // namespace com::corvelant::client::ui
