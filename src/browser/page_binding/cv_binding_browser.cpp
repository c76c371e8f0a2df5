#include "page_binding/cv_binding_browser.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "page_api/page_function_table.h"
#include "cv/sync/facade/sync.h"
#include "cv/sync/local_key/local_key.h"
#include "page_binding/client_lib_events.h"
#include "page_binding/real_update_backend.h"
#include "settings_db/settings_database.h"
#include "updater/release.h"
#include "sync_redirect/sync_redirect.h"
#include "threads/io_service_handler.h"

#include <boost/asio/post.hpp>

namespace com::corvelant::client::ui {

namespace {

// Logs the first few of a kind, then one in a thousand: a page that floods the gate cannot flood
// the log.
bool worth_logging(std::uint64_t count) { return count <= 10 || count % 1000 == 0; }

// The frame this thread's events go to alone (see EmitOnlyTo); null: every open browser.
thread_local CefFrame* t_emit_only_to = nullptr;

}  // namespace

bool url_on_origin(std::string_view url, std::string_view origin) {
    if (origin.empty() || url.substr(0, origin.size()) != origin) return false;
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::atomic<CVBindingBrowser*> CVBindingBrowser::instance_{nullptr};

BindingSetup process_binding_setup(std::string home_origin) {
    BindingSetup setup;
    setup.home_origin = std::move(home_origin);
    setup.folders = process_binding_folders();
    setup.backends.create_sync = program_sync_factory(sync::make_secret_service_key_source());
    setup.backends.updates = real_update_backend();
    setup.build_number = ::client::updater::installed_build(setup.folders.program);
    return setup;
}

CVBindingBrowser::CVBindingBrowser(std::string home_origin)
    : CVBindingBrowser(process_binding_setup(std::move(home_origin))) {}

CVBindingBrowser::CVBindingBrowser(BindingSetup setup)
    : CVBindingBrowserAccount(this), CVBindingBrowserAudio(this), CVBindingBrowserChannel(this),
      CVBindingBrowserClient(this), CVBindingBrowserGeneral(this), CVBindingBrowserHotkey(this),
      CVBindingBrowserIdentity(this), CVBindingBrowserMessenger(this), CVBindingBrowserPermissions(this),
      CVBindingBrowserServer(this), CVBindingBrowserUi(this),
      homeOrigin_(std::move(setup.home_origin)),
      folders_(std::move(setup.folders)),
      voiceLib_(setup.voice_lib),
      backends_(std::move(setup.backends)),
      connectPorts_(with_mycv_ports(
          with_client_volume_port(with_permission_ports(std::move(setup.connect_ports), this), this), this)),
      makeLookup_(std::move(setup.make_lookup)),
      lookupSettings_(std::move(setup.lookup_settings)),
      machineId_(std::move(setup.machine_id)),
      updateControl(backends_.updates, UpdateFolders{folders_.data, folders_.logs, folders_.program},
                    setup.build_number, [this] { emit_event("updateStateChanged"); }),
      callWatchdog_(setup.page_call_watch_ms),
      unexpectedShutdown_(setup.last_run_unclean),
      settingsKeptAside_(std::move(setup.settings_kept_aside)),
      settingsNotSaved_(std::move(setup.settings_not_saved)) {
    anchor_->binding = this;
    messageHandlerThread =
        CefThread::CreateThread("CV_Message_Handler", TP_NORMAL, ML_TYPE_DEFAULT, /*stoppable=*/true, COM_INIT_MODE_NONE);
    if (!messageHandlerThread) throw std::runtime_error("the message-handler thread could not be started");
    startBackends();
}

CVBindingBrowser::~CVBindingBrowser() {
    shutdown();
    messageHandlerThread = nullptr;
}

void CVBindingBrowser::shutdown() {
    // Once: a later call (the destructor's, or a caller's second) returns at once. Every caller
    // holds a reference, so the destructor's call never meets a shut-down still under way.
    if (shutdownBegun_.exchange(true, std::memory_order_acq_rel)) return;
    {
        std::lock_guard<std::mutex> lock(anchor_->mutex);
        anchor_->binding = nullptr;
    }
    // A page call that still runs would hold the quit up for as long as it runs: a long read of
    // the settings file (a whole chat history) is ended after a short grace, and that call
    // answers with what it has. Not on the handler thread itself, whose call is this one.
    if (!messageHandlerThread->GetTaskRunner()->BelongsToCurrentThread() &&
        callWatchdog_.still_running_after(std::chrono::milliseconds(2000)))
        if (SettingsDatabase* settings = get_settings_database()) {
            app_log(spdlog::level::warn, "the quit ends the settings read of the running page call");
            settings->interrupt_running();
        }
    // The page call that runs finishes, and the queued ones meet the flag above, before anything
    // they use goes. On the handler thread itself (the last reference was a re-posted call) this
    // detaches.
    messageHandlerThread->Stop();
    // The chat lines the page saved are written (and answered) while the settings file is there.
    close_chat_history();
    shutdownBackends();
}

CefRefPtr<CVBindingBrowser> CVBindingWeak::lock() const {
    if (!anchor_) return nullptr;
    std::lock_guard<std::mutex> guard(anchor_->mutex);
    CVBindingBrowser* binding = anchor_->binding;
    // A binding whose count already reached zero is being deleted: it is not handed out.
    if (!binding || !binding->tryAddRef()) return nullptr;
    CefRefPtr<CVBindingBrowser> held(binding);
    binding->Release();
    return held;
}

bool CVBindingBrowser::tryAddRef() const {
    int count = refCount_.load(std::memory_order_acquire);
    while (count > 0)
        if (refCount_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    return false;
}

void CVBindingBrowser::startBackends() {
    // The back-end addresses: the record the Server family loaded, else "sync_redirect.json". It is
    // gone once the engine and the messenger have their sections; a later user loads it again.
    std::unique_ptr<SyncRedirect> redirect = take_sync_redirect();
    if (!redirect) {
        try {
            const auto file = folders_.data.empty() ? std::filesystem::path() : folders_.data / "sync_redirect.json";
            redirect = std::make_unique<SyncRedirect>(load_sync_redirect(file));
        } catch (const std::exception& error) {
            app_log(spdlog::level::err, "sync_redirect.json could not be read: {}", error.what());
            redirect = std::make_unique<SyncRedirect>(load_sync_redirect(std::filesystem::path()));
        }
    }
    messenger_ = backends_.create_messenger
                     ? backends_.create_messenger(
                           [this](const std::string& error, const std::string& name, const std::string& return_id,
                                  const std::string& payload) { handle_callback(error, name, return_id, payload); },
                           folders_)
                     : nullptr;
    std::unique_ptr<sync::Sync> facade =
        backends_.create_sync ? backends_.create_sync(redirect->api, redirect->web, folders_) : nullptr;
    LookupServiceFactory lookup = makeLookup_;
    if (!lookup)
        lookup = [settings = lookupSettings_](const com::corvelant::cvdns::Named_Server_Lookup_Info& named_server) {
            return std::make_unique<cvdns::CVDNS>(named_server, settings);
        };
    start_lookup_service(lookup, com::corvelant::cvdns::Named_Server_Lookup_Info{redirect->named_server.url},
                         machineId_);
    const Messenger_Config messenger_config = redirect->messenger;
    redirect.reset();

    // The container takes the facade over; its glue listens before the engine starts.
    Mycv_Host host;
    host.voice = voiceLib_;
    host.reload_hotkeys = [this] { reload_hotkeys(); };
    host.data_folder = folders_.data;
    host.connection_ids = [this] { return connectionIds(); };
    host.send_mycvid_flags = [this] {
        std::unordered_map<std::uint64_t, bool> flags;
        for (const auto& [id, info] : getConnectInfos()) flags.emplace(id, info.send_mycvid);
        return flags;
    };
    myCorvelant = std::make_unique<MyCorvelant>(this, std::move(host));
    myCorvelant->init(std::move(facade), MyCorvelant::init_mycv_ui_callbacks(*this));

    // Its result is not examined: a library that cannot start answers every call with 1801.
    (void)ClientLibEvents::initializeBinding(*this, folders_.logs.string(), folders_.program.string());
    try {
        registerAllBindings();
    } catch (...) {
        // No destructor runs for a constructor that throws: the library must not keep calling back.
        ClientLibEvents::destroyBinding(*this);
        throw;
    }
    scanCrashReports();

    // Posted last (a constructor that throws leaves nothing queued), as the handler thread's first
    // task: every page call comes after it. It needs no reference: the handler thread is stopped,
    // letting a running task finish, before anything it uses goes.
    const bool posted = messageHandlerThread->GetTaskRunner()->PostTask(
        CefCreateClosureTask([this, messenger_config] { startFacade(messenger_config); }));
    if (!posted) app_log(spdlog::level::err, "the sync engine and the messenger are not started: no handler thread");
}

// On the message-handler thread, before any page call. The store asks for its key here, bounded by
// the key service's time-out, so a stalled keyring holds up the page's first calls, never the
// program's start or its window.
void CVBindingBrowser::startFacade(const Messenger_Config& messenger_config) {
    if (shutdownBegun()) {
        app_log(spdlog::level::info, "the sync engine and the messenger are not started: the program is ending");
        return;
    }
    CallWatchdog::Scope watched(callWatchdog_, "the start of the sync engine and the messenger");
    if (sync::Sync* started = myCorvelant->sync_facade()) {
        started->init_sync("", messenger_ ? messenger_->presence_service() : nullptr);
        if (messenger_) messenger_->init(messenger_config, *started);
        started->try_login();
    }
    reload_hotkeys();
}

void CVBindingBrowser::shutdownBackends() {
    // The messenger's worker runs until the messenger goes with the members: its records are
    // dropped from here on.
    closeMessengerRecords();
    // No lookup answer or deferred connect reaches the binding from here on.
    stop_lookup_service();
    // A running identity improvement is stored and answered while the store still exists.
    stop_improvement();
    if (myCorvelant) myCorvelant->shutdown();
    if (messenger_) messenger_->shutdown();
    std::set<CefRefPtr<CefBrowser>> closing;
    {
        std::lock_guard<std::mutex> lock(browsersMutex_);
        closing.swap(browsers);
    }
    closing.clear();
    stopPowerMeterWorker();
    stopHotkeyInput();
    ClientLibEvents::destroyBinding(*this);
}

// The names of the crash reports the browser engine left, for the page. A folder that cannot be
// read leaves the stored row as it was.
void CVBindingBrowser::scanCrashReports() {
    namespace fs = std::filesystem;
    SettingsDatabase* settings = get_settings_database();
    if (!settings) return;
    std::string names;
    if (!folders_.browser_user_data.empty()) {
        const fs::path folder = folders_.browser_user_data / "Crashpad" / "reports";
        std::error_code error;
        const bool present = fs::exists(folder, error);
        if (!error && present) {
            fs::directory_iterator entry(folder, error);
            for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
                if (!names.empty()) names += ',';
                names += entry->path().filename().string();
            }
        }
        if (error) {
            app_log(spdlog::level::err, "the crash-report folder could not be read: {}", error.message());
            return;
        }
    }
    try {
        // A report the stored list does not name is new: the last run ended unexpectedly. A list
        // that could not be read is no list: nothing is concluded or written, the next start
        // reads it again.
        const auto stored = settings->read_value("General", "crash_reports");
        const std::string known = stored ? stored->as_text() : std::string();
        std::size_t start = 0;
        while (start < names.size()) {
            const std::size_t end = std::min(names.find(',', start), names.size());
            const std::string name = names.substr(start, end - start);
            if (("," + known + ",").find("," + name + ",") == std::string::npos) unexpectedShutdown_ = true;
            start = end + 1;
        }
        settings->set_value("General", "crash_reports", SettingsValue::text(names));
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "the crash-report list could not be read or stored: {}", error.what());
    }
}

void CVBindingBrowser::AddRef() const { refCount_.fetch_add(1, std::memory_order_relaxed); }

bool CVBindingBrowser::Release() const {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
    delete this;
    return true;
}

bool CVBindingBrowser::HasOneRef() const { return refCount_.load(std::memory_order_acquire) == 1; }
bool CVBindingBrowser::HasAtLeastOneRef() const { return refCount_.load(std::memory_order_acquire) > 0; }

void CVBindingBrowser::registerAllBindings() {
    // Every page function of the table, on the override of its family (or of this object).
#define CV_PAGE_FUNCTION(family, name, params)                                                         \
    registerBinding(#name, makeBinding<Family##family>(                                                \
                               #name, static_cast<void (Family##family::*) params>(&Family##family::name), \
                               static_cast<Family##family*>(this)));
    CV_PAGE_API_LISTS(CV_PAGE_API_NAMES)
#undef CV_PAGE_FUNCTION
}

void CVBindingBrowser::registerBinding(const std::string& name, std::unique_ptr<MessageBindingBase> binding) {
    bindings[name] = std::move(binding);
}

void CVBindingBrowser::onProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                                CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
    if (!message) return;
    if (noBrowsers()) {
        noteNoBrowsers(message->GetName().ToString());
        return;
    }
    const std::string name = message->GetName().ToString();
    if (name.compare(0, kPageCallPrefix.size(), kPageCallPrefix) != 0) {
        const auto count = ++counters_.not_page_call;
        if (worth_logging(count))
            app_log(spdlog::level::warn, "message {} dropped: it is not a page call ({} so far)", name.substr(0, 64),
                    count);
        return;
    }
    if (!senderAllowed(frame)) return;

    std::string page_name = name.substr(kPageCallPrefix.size());
    if (shutdownBegun()) {
        refuseAfterShutdown(frame, source_process, page_name, message->GetArgumentList());
        return;
    }
    auto runner = messageHandlerThread->GetTaskRunner();
    if (runner->BelongsToCurrentThread()) {
        dispatchPageCall(frame, source_process, page_name, message->GetArgumentList());
        return;
    }
    // The sender's message stays its own: the call runs on a copy.
    CefRefPtr<CVBindingBrowser> self(this);
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    const bool posted = runner->PostTask(CefCreateClosureTask([self, frame, source_process, page_name, copy] {
        if (self->noBrowsers()) {
            self->noteNoBrowsers(page_name);
            return;
        }
        if (self->shutdownBegun()) {
            self->refuseAfterShutdown(frame, source_process, page_name, copy->GetArgumentList());
            return;
        }
        self->dispatchPageCall(frame, source_process, page_name, copy->GetArgumentList());
    }));
    // The handler thread stopped between the test above and the post.
    if (!posted) refuseAfterShutdown(frame, source_process, page_name, copy->GetArgumentList());
}

void CVBindingBrowser::noteNoBrowsers(const std::string& name) {
    const auto count = ++counters_.no_browsers;
    if (worth_logging(count))
        app_log(spdlog::level::warn, "message {} dropped: no browser is open ({} so far)", name.substr(0, 64), count);
}

void CVBindingBrowser::refuseAfterShutdown(const CefRefPtr<CefFrame>& frame, CefProcessId source_process,
                                           const std::string& page_name, const CefRefPtr<CefListValue>& arguments) {
    const auto count = ++counters_.after_shutdown;
    if (worth_logging(count)) app_log(spdlog::level::warn, "page call {} refused: the program is ending", page_name);
    const auto found = bindings.find(page_name);
    if (found == bindings.end() || !arguments) return;
    const auto index = found->second->reply_index();
    if (!index || *index >= arguments->GetSize()) return;
    Callback<uint32>(frame, source_process, arguments->GetInt(*index)).invoke(cverr::currently_not_possible);
}

bool CVBindingBrowser::senderAllowed(const CefRefPtr<CefFrame>& frame) {
    if (frame && frame->IsMain() && url_on_origin(frame->GetURL().ToString(), homeOrigin_)) return true;
    const auto count = ++counters_.wrong_sender;
    if (worth_logging(count))
        app_log(spdlog::level::warn,
                "page call dropped: it did not come from the main frame of the program's page ({} so far)", count);
    return false;
}

void CVBindingBrowser::dispatchPageCall(const CefRefPtr<CefFrame>& frame, CefProcessId source_process,
                                        const std::string& page_name, const CefRefPtr<CefListValue>& arguments) {
    const auto found = bindings.find(page_name);
    if (found == bindings.end()) {
        const auto count = ++counters_.unknown_name;
        if (worth_logging(count))
            app_log(spdlog::level::warn, "page call {} dropped: no such page function ({} so far)",
                    page_name.substr(0, 64), count);
        return;
    }
    MessageBindingBase& binding = *found->second;
    const std::size_t given = arguments ? arguments->GetSize() : 0;
    if (given < binding.parameter_count()) {
        // A missing callback id would read as 0 and could answer another call's callback.
        ++counters_.short_list;
        app_log(spdlog::level::err, "page call {} refused: {} arguments where {} are needed", page_name, given,
                    binding.parameter_count());
        return;
    }
    CallWatchdog::Scope watched(callWatchdog_, "page call " + page_name);
    try {
        binding.invoke(frame, source_process, arguments ? arguments : CefListValue::Create());
        ++counters_.dispatched;
    } catch (const std::exception& error) {
        ++counters_.failed;
        app_log(spdlog::level::err, "page call {} failed: {}", page_name, error.what());
    } catch (...) {
        ++counters_.failed;
        app_log(spdlog::level::err, "page call {} failed: unknown error", page_name);
    }
}

void CVBindingBrowser::addBrowser(CefRefPtr<CefBrowser> browser) {
    if (!browser) return;
    std::lock_guard<std::mutex> lock(browsersMutex_);
    browsers.insert(std::move(browser));
    noBrowsers_.store(false, std::memory_order_release);
}

void CVBindingBrowser::removeBrowser(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefBrowser> leaving;
    std::lock_guard<std::mutex> lock(browsersMutex_);
    if (browser) {
        for (auto it = browsers.begin(); it != browsers.end(); ++it) {
            if ((*it)->IsSame(browser)) {
                leaving = *it;
                browsers.erase(it);
                break;
            }
        }
    }
    noBrowsers_.store(browsers.empty(), std::memory_order_release);
    // `leaving` is released after the lock (declared before it).
}

void CVBindingBrowser::pageLoadStarted() {
    if (shutdownBegun()) return;
    CefRefPtr<CVBindingBrowser> self(this);
    // On the handler thread, in order with the page calls: the new page's calls come after.
    (void)messageHandlerThread->GetTaskRunner()->PostTask(CefCreateClosureTask([self] {
        if (self->shutdownBegun()) return;
        static_cast<CVBindingBrowserHotkey&>(*self).stopInputRecording();
        self->stopPowerMeterWorker();
    }));
}

void CVBindingBrowser::dropPendingReturnCodes(CefRefPtr<CefBrowser> /*browser*/) { returnCodes.clear(); }

std::size_t CVBindingBrowser::browserCount() const {
    std::lock_guard<std::mutex> lock(browsersMutex_);
    return browsers.size();
}

CVBindingBrowser::EmitOnlyTo::EmitOnlyTo(CefRefPtr<CefFrame> frame)
    : frame_(std::move(frame)), previous_(t_emit_only_to) {
    if (frame_) t_emit_only_to = frame_.get();
}

CVBindingBrowser::EmitOnlyTo::~EmitOnlyTo() { t_emit_only_to = previous_; }

void CVBindingBrowser::sendToAllBrowsers(const CefRefPtr<CefProcessMessage>& message) {
    if (CefFrame* only = t_emit_only_to) {
        only->SendProcessMessage(PID_RENDERER, message);
        return;
    }
    std::vector<CefRefPtr<CefBrowser>> targets;
    {
        std::lock_guard<std::mutex> lock(browsersMutex_);
        targets.assign(browsers.begin(), browsers.end());
    }
    // The platform encodes a message when it is sent, so one message serves every browser.
    for (const auto& browser : targets) {
        auto frame = browser->GetMainFrame();
        if (!frame) continue;
        frame->SendProcessMessage(PID_RENDERER, message);
    }
}

std::shared_ptr<ServerConnectionState> CVBindingBrowser::connection(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    const auto found = connections_.find(id);
    return found == connections_.end() ? nullptr : found->second;
}

bool CVBindingBrowser::addConnection(std::uint64_t id, std::string server_identity) {
    {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        serverIdentities_[id] = std::move(server_identity);
        if (connections_.count(id)) return false;
    }
    // Made outside the lock: it applies the whisper mode through the library.
    auto record = std::make_shared<ServerConnectionState>(voiceLib_, id);
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    return connections_.emplace(id, std::move(record)).second;
}

std::string CVBindingBrowser::serverIdentity(std::uint64_t id) const {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    const auto found = serverIdentities_.find(id);
    return found == serverIdentities_.end() ? std::string() : found->second;
}

bool CVBindingBrowser::eraseConnection(std::uint64_t id) {
    std::shared_ptr<ServerConnectionState> leaving;
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    serverIdentities_.erase(id);
    const auto found = connections_.find(id);
    if (found == connections_.end()) return false;
    leaving = std::move(found->second);  // released after the lock (declared before it)
    connections_.erase(found);
    return true;
}

std::vector<std::uint64_t> CVBindingBrowser::connectionIds() const {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, record] : connections_) ids.push_back(id);
    return ids;
}

void CVBindingBrowser::setConnectStatusListener(ConnectStatusListener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    connectStatusListener_ = std::move(listener);
}

ConnectStatusListener CVBindingBrowser::connectStatusListener() const {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    return connectStatusListener_;
}

void CVBindingBrowser::setTalkStatusListener(TalkStatusListener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    talkStatusListener_ = std::move(listener);
}

TalkStatusListener CVBindingBrowser::talkStatusListener() const {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    return talkStatusListener_;
}

void CVBindingBrowser::setOwnVariableListener(OwnVariableListener listener) {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    ownVariableListener_ = std::move(listener);
}

OwnVariableListener CVBindingBrowser::ownVariableListener() const {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    return ownVariableListener_;
}

void CVBindingBrowser::postToAccountWorker(std::function<void()> job) {
    if (!myCorvelant) return;
    boost::asio::post(myCorvelant->io().get_io_context(), std::move(job));
}

sync::Sync* CVBindingBrowser::syncEngine() const { return myCorvelant ? myCorvelant->sync_facade() : nullptr; }

PageCallCounters CVBindingBrowser::counters() const {
    PageCallCounters out;
    out.dispatched = counters_.dispatched.load();
    out.no_browsers = counters_.no_browsers.load();
    out.not_page_call = counters_.not_page_call.load();
    out.wrong_sender = counters_.wrong_sender.load();
    out.unknown_name = counters_.unknown_name.load();
    out.short_list = counters_.short_list.load();
    out.failed = counters_.failed.load();
    out.after_shutdown = counters_.after_shutdown.load();
    return out;
}

}  // namespace com::corvelant::client::ui
