// MainContext: the one process-wide object of the browser process. It keeps the command line,
// sets up the application log, fills the browser layer's settings, starts the browser layer,
// opens the settings database (and fills the process-wide slots of the log and the database),
// reads the Deployment settings, creates the page API's binding object, registers the scheme
// handler factories, owns the root window manager, and shuts the browser layer down again.
//
// Quitting: the binding object is shut down explicitly (ShutdownBindingBrowser, from the loop's
// Quit and again, without effect, after the loop) before the browser layer shuts down; the
// settings database closes last, under its operation lock.
//
// Made and used on the main thread (the UI thread once the loop runs). Get, GetLogger and
// GetBindingBrowser may be called from any thread: the binding object is handed out as a counted
// reference taken under a lock, so a reader on another thread never sees it half released.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/logger.h>

#include "cef/cef_app.h"
#include "cef/cef_command_line.h"
#include "shell/deployment_settings.h"
#include "shell/link_opener.h"

class SettingsDatabase;

namespace com::corvelant::client::ui {

class CVBindingBrowser;
class RootWindowManager;

enum class ProcessRole { Browser, Renderer, Other };

inline constexpr const char kDefaultMainURL[] = "cvui://default/index.html#/loading";

// How the start-up's opening of the settings database ended (MainContext::OpenSettingsDatabase).
enum class SettingsStart { opened, locked, unusable };

class MainContext {
public:
    // Throws std::filesystem::filesystem_error or spdlog::spdlog_ex when the data or logs folder
    // or the log file cannot be made.
    MainContext(CefRefPtr<CefCommandLine> command_line, ProcessRole role);
    virtual ~MainContext();
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    static MainContext* Get();

    CefRefPtr<CefCommandLine> GetCommandLine() const { return command_line_; }
    std::shared_ptr<spdlog::logger> GetLogger() const { return logger_; }
    // The switch "initial-url-override" when present (even empty), else kDefaultMainURL.
    std::string GetMainURL() const;
    RootWindowManager* GetRootWindowManager() { return root_window_manager_.get(); }
    // Null after ReleaseBindingBrowser.
    CefRefPtr<CVBindingBrowser> GetBindingBrowser();
    void ReleaseBindingBrowser();
    // Shuts the binding object down (its final saves, on this thread, once) and then drops the
    // context's reference; later calls do nothing. UI thread, while the browser layer is up.
    void ShutdownBindingBrowser();
    // Opens the settings database before the browser layer starts, so that the pending-update check
    // and everything after it run on the file this process keeps open. A file SQLite reports as not
    // a database or corrupt is kept aside and replaced (logged, and told to the page later); a
    // held lock gives `locked`; any other failure (a foreign or newer schema) gives `unusable`,
    // with a line on standard error and in the log. Initialize opens it when this did not run.
    SettingsStart OpenSettingsDatabase();
    SettingsDatabase* GetSettingsDatabase() { return settings_database_.get(); }
    // Whether the run before this one ended without clearing its start marker (killed, crashed).
    bool LastRunUnclean() const { return last_run_unclean_; }
    void PopulateSettings(CefSettings& settings) const;
    void PopulateBrowserSettings(CefBrowserSettings& settings) const;
    // False without a display, when the browser layer does not start or the settings database
    // does not open.
    bool Initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                    void* sandbox_info);
    void Shutdown();

    const std::filesystem::path& GetDataFolder() const { return data_folder_; }
    std::filesystem::path GetPageFolder() const;
    const DeploymentSettings& GetDeploymentSettings() const { return deployment_; }
    LinkOpener& GetLinkOpener() { return *link_opener_; }
    void SetLinkOpenerForTesting(std::unique_ptr<LinkOpener> opener) { link_opener_ = std::move(opener); }
    void SetBindingBrowserForTesting(CefRefPtr<CVBindingBrowser> binding);

private:
    // The binding object the program runs with (main_binding.cpp).
    CefRefPtr<CVBindingBrowser> CreateBindingBrowser(const DeploymentSettings& deployment);
    // The start marker: set once the settings database is open in Initialize, cleared by a
    // Shutdown that follows the binding's shut-down; one still set at the next start means the
    // run ended otherwise.
    void SetStartMarker();
    void ClearStartMarker();

    CefRefPtr<CefCommandLine> command_line_;
    std::filesystem::path data_folder_;
    std::shared_ptr<spdlog::logger> logger_;
    std::unique_ptr<SettingsDatabase> settings_database_;
    std::unique_ptr<RootWindowManager> root_window_manager_;
    DeploymentSettings deployment_;
    std::unique_ptr<LinkOpener> link_opener_;
    std::mutex binding_mutex_;
    CefRefPtr<CVBindingBrowser> binding_;  // guarded by binding_mutex_
    bool cef_started_ = false;
    bool last_run_unclean_ = false;
    bool start_marker_set_ = false;
    std::string settings_kept_aside_;  // a damaged settings file's new name, for the page
};

// The main thread's message loop (the browser layer's UI loop).
class MainMessageLoop {
public:
    MainMessageLoop();
    ~MainMessageLoop();
    MainMessageLoop(const MainMessageLoop&) = delete;
    MainMessageLoop& operator=(const MainMessageLoop&) = delete;

    static MainMessageLoop* Get();
    // Runs until Quit; returns 0.
    int Run();
    // Drops the main context's binding object (on the UI thread, while the browser layer is
    // up), then leaves the loop.
    void Quit();
    bool RunsTasksOnCurrentThread() const;
};

// Posts `task` to the UI thread; any thread. False when the UI thread does not run.
bool post_ui_task(std::function<void()> task);

}  // namespace com::corvelant::client::ui
