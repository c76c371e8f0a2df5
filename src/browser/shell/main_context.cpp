/*
 * Brings the browser process up and down around one context object, which other code reaches
 * through an atomic global pointer. The constructor prepares the command line, the data folder and
 * the log; Initialize then starts GTK, CEF, the window manager, the settings database, the binding
 * object and the scheme handlers, with later steps reading what earlier ones stored. Threads share
 * the binding reference, so it is read and changed under binding_mutex_, while slow work on the
 * object stays outside the lock. On a clean end the binding shuts down first, then the start
 * marker is cleared, the browser layer stops and the database closes.
 */
#include "shell/main_context.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app_log/application_log.h"
#include "app_logger/app_logger.h"
#include "cef/cef_task.h"
#include "folders/folders.h"
#include "page_binding/cv_binding_browser.h"
#include "resource_handlers/scheme_handler_factory.h"
#include "server_images/server_image_handler.h"
#include "settings_db/settings_database.h"
#include "settings_values/settings_values.h"
#include "shell/root_window_manager.h"

namespace com::corvelant::client::ui {

namespace {
std::atomic<MainContext*> g_main_context{nullptr};
// The start marker's row: present from the start of a run until its clean end.
constexpr const char kMarkerTable[] = "General";
constexpr const char kMarkerKey[] = "run_in_progress";
std::atomic<MainMessageLoop*> g_main_message_loop{nullptr};
}  // namespace

MainContext::MainContext(CefRefPtr<CefCommandLine> command_line, ProcessRole)
    : command_line_(std::move(command_line)),
      settings_database_(std::make_unique<SettingsDatabase>()),
      link_opener_(make_desktop_link_opener()) {
    // A null command line becomes an empty one, because the folder and log calls below and
    // GetMainURL dereference it without a test.
    if (!command_line_) command_line_ = CefCommandLine::CreateCommandLine();
    g_main_context.store(this);
    data_folder_ = get_app_data_path(*command_line_);
    logger_ = setup_application_log(*command_line_);
    deployment_ = default_deployment_settings();
}

// The global pointer is cleared first, so Get gives null while the members go. The database's
// process-wide slot is emptied before the database closes, and the log goes last because the steps
// before it may still write to it.
MainContext::~MainContext() {
    g_main_context.store(nullptr);
    root_window_manager_.reset();
    ShutdownBindingBrowser();
    set_settings_database(nullptr);
    // The close waits at most the busy wait. A thread that still holds the file closes it as it
    // lets go, so the object stays for it: the quit does not wait on a stalled disk, and the
    // process's end frees the rest.
    if (!settings_database_->close()) (void)settings_database_.release();
    settings_database_.reset();
    shutdown_application_log();
    logger_.reset();
}

MainContext* MainContext::Get() { return g_main_context.load(); }

std::string MainContext::GetMainURL() const {
    if (command_line_->HasSwitch("initial-url-override"))
        return command_line_->GetSwitchValue("initial-url-override").ToString();
    return kDefaultMainURL;
}

CefRefPtr<CVBindingBrowser> MainContext::GetBindingBrowser() {
    std::lock_guard<std::mutex> lock(binding_mutex_);
    return binding_;
}

void MainContext::ReleaseBindingBrowser() {
    CefRefPtr<CVBindingBrowser> leaving;
    {
        std::lock_guard<std::mutex> lock(binding_mutex_);
        leaving.swap(binding_);
    }
    // The last reference may go here, outside the lock (its destruction joins a thread).
}

void MainContext::ShutdownBindingBrowser() {
    // The local reference keeps the object alive through its shutdown without the lock being held,
    // so other threads can call GetBindingBrowser meanwhile. On a second call the reference is
    // already null and both steps have no effect.
    if (CefRefPtr<CVBindingBrowser> binding = GetBindingBrowser()) binding->shutdown();
    ReleaseBindingBrowser();
}

SettingsStart MainContext::OpenSettingsDatabase() {
    const SettingsOpenResult opened = settings_database_->open_or_recover(data_folder_);
    switch (opened.outcome) {
    case SettingsOpenOutcome::opened:
        break;
    case SettingsOpenOutcome::locked:
        app_log(spdlog::level::info, "the settings database is held by another instance: this start ends");
        return SettingsStart::locked;
    case SettingsOpenOutcome::unusable:
        std::fprintf(stderr, "cvclient: the settings database %s cannot be used (%s); it was left as it is\n",
                     settings_database_->path().c_str(), opened.error.c_str());
        app_log(spdlog::level::err, "the settings database {} cannot be used ({}); it was left as it is",
                settings_database_->path().string(), opened.error);
        return SettingsStart::unusable;
    }
    if (!opened.moved_aside.empty()) settings_kept_aside_ = opened.moved_aside.string();
    // The slot gets a raw pointer to an object that settings_database_ still owns, which is why
    // the destructor empties it before closing. The locked and unusable outcomes return earlier
    // and leave the slot as it was.
    set_settings_database(settings_database_.get());
    return SettingsStart::opened;
}

void MainContext::SetStartMarker() {
    try {
        // The old row is read before this run's own is written over it; in the other order every
        // start would look unclean. If the read throws, last_run_unclean_ stays false. If just the
        // write throws, the answer already read is kept and start_marker_set_ stays false.
        last_run_unclean_ = settings_database_->select_row(kMarkerTable, kMarkerKey);
        (void)settings_database_->set_value(kMarkerTable, kMarkerKey, SettingsValue::integer(static_cast<int64_t>(::getpid())));
        start_marker_set_ = true;
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "the start marker could not be set: {}", error.what());
    }
    if (last_run_unclean_) app_log(spdlog::level::warn, "the last run did not end cleanly");
}

void MainContext::ClearStartMarker() {
    // A run that set no marker removes none, so a start that failed before SetStartMarker leaves
    // an earlier run's row for the next start to find. The flag drops before the removal, so a
    // failed removal is not tried again.
    if (!start_marker_set_) return;
    start_marker_set_ = false;
    try {
        (void)settings_database_->remove_value(kMarkerTable, kMarkerKey);
    } catch (const std::exception& error) {
        app_log(spdlog::level::err, "the start marker could not be cleared: {}", error.what());
    }
}

void MainContext::SetBindingBrowserForTesting(CefRefPtr<CVBindingBrowser> binding) {
    std::lock_guard<std::mutex> lock(binding_mutex_);
    binding_ = std::move(binding);
}

void MainContext::PopulateSettings(CefSettings& settings) const {
    settings.log_file = (get_logs_path(*command_line_) / "cef.log").string();
    const auto user_data = get_browser_user_data_path();
    if (!user_data.empty()) settings.user_data_path = user_data.string();
}

void MainContext::PopulateBrowserSettings(CefBrowserSettings& settings) const {
    settings.background_color = 0xFF333333;
    // Web security stays on: the page reaches its own schemes, which are registered secure and
    // CORS-enabled.
}

std::filesystem::path MainContext::GetPageFolder() const { return get_executable_directory() / "html" / "client_ui"; }

// A false return does not undo the steps already done: CEF may be running and the window manager
// made. Shutdown takes those down, using cef_started_ to tell whether CEF ever started.
bool MainContext::Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                             void* sandbox_info) {
    // The browser layer starts without a display too, but then no window can ever open.
    if (!gtk_init_check(nullptr, nullptr)) {
        app_log(spdlog::level::err, "no display: the program cannot open its window");
        return false;
    }
    if (!cef_initialize(args, settings, application, sandbox_info)) {
        app_log(spdlog::level::err, "the browser layer did not start");
        return false;
    }
    cef_started_ = true;
    root_window_manager_ = std::make_unique<RootWindowManager>(data_folder_ / "placement.json", [] {
        if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->Quit();
    });
    // The is_open test comes first, so a database that OpenSettingsDatabase opened before the
    // browser layer started is not opened a second time.
    if (!settings_database_->is_open() && OpenSettingsDatabase() != SettingsStart::opened) {
        app_log(spdlog::level::err, "the settings database did not open");
        return false;
    }
    // Has to run before the binding is created: CreateBindingBrowser copies last_run_unclean_ into
    // the binding's setup, and a later change would not reach that copy.
    SetStartMarker();
    (void)apply_stored_log_level(*settings_database_);
    deployment_ = read_deployment_settings(*settings_database_);

    {
        // Built before the lock is taken: the mutex is not recursive, so a call to
        // GetBindingBrowser on this thread during construction would deadlock, and other threads
        // would wait for the whole start-up. Until the store below, readers get null.
        CefRefPtr<CVBindingBrowser> binding = CreateBindingBrowser(deployment_);
        std::lock_guard<std::mutex> lock(binding_mutex_);
        binding_ = binding;
    }
    {
        // The page's general functions reach the windows' badges; the terms host is a row of the
        // deployment table (none by default).
        GeneralHost host;
        // The callback captures this, so Shutdown replaces the host before it drops the window
        // manager. A count for a browser id without a window is dropped.
        host.set_window_badge = [this](int browser_id, int count) {
            if (!root_window_manager_) return;
            if (auto window = root_window_manager_->FindWindowByBrowserId(browser_id)) window->SetBadgeCount(count);
        };
        host.terms_host = read_settings_json_blob(*settings_database_, kDeploymentTable, "terms_host").value_or("");
        set_general_host(std::move(host));
    }
    const auto page_folder = GetPageFolder();
    const auto cache_folder = data_folder_ / "cache";
    // "cvif" serves exactly the files the user chose in the page's file dialogs.
    auto chosen_files = [this]() -> std::vector<std::string> {
        // Evaluated at each call, so files chosen after registration are included; once the
        // binding is released the list is empty.
        auto binding = GetBindingBrowser();
        return binding ? binding->chosenPaths() : std::vector<std::string>{};
    };
    (void)cef_register_scheme_handler_factory("cvui", "default",
                                              new CVClientUISchemeHandlerFactory(page_folder, {}, cache_folder));
    for (const char* scheme : {"cvic", "cvif"})
        (void)cef_register_scheme_handler_factory(scheme, "",
                                                  new CVClientUISchemeHandlerFactory(page_folder, chosen_files, cache_folder));
    (void)cef_register_scheme_handler_factory(
        "cv3image", "", make_server_image_factory(page_folder, cache_folder, [] {
            MainContext* context = MainContext::Get();
            return context ? context->GetBindingBrowser() : CefRefPtr<CVBindingBrowser>();
        }));
    app_log(spdlog::level::info, "browser layer started; page folder {}", page_folder.string());
    return true;
}

// Each step removes the users of what a later one takes away: the host's callbacks go before the
// window manager they reach, and windows and scheme factories go before cef_shutdown. If the
// binding is still held, the marker stays and the next start counts this run as unclean. Resetting
// cef_started_ keeps a second call from running cef_shutdown again.
void MainContext::Shutdown() {
    // The binding has made its final saves by now (RunMain shuts it down first): a clean end.
    if (!GetBindingBrowser()) ClearStartMarker();
    set_general_host({});
    root_window_manager_.reset();
    (void)cef_clear_scheme_handler_factories();
    if (cef_started_) cef_shutdown();
    cef_started_ = false;
}

MainMessageLoop::MainMessageLoop() { g_main_message_loop.store(this); }
MainMessageLoop::~MainMessageLoop() { g_main_message_loop.store(nullptr); }
MainMessageLoop* MainMessageLoop::Get() { return g_main_message_loop.load(); }

int MainMessageLoop::Run() {
    cef_run_message_loop();
    return 0;
}

void MainMessageLoop::Quit() {
    // The context may already be gone, its destructor having cleared the pointer; then the loop is
    // simply left.
    if (MainContext* context = MainContext::Get()) context->ShutdownBindingBrowser();
    cef_quit_message_loop();
}

bool MainMessageLoop::RunsTasksOnCurrentThread() const { return CefCurrentlyOn(TID_UI); }

bool post_ui_task(std::function<void()> task) { return CefPostTask(TID_UI, std::move(task)); }

}  // namespace com::corvelant::client::ui
