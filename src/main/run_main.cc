#include "run_main.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app_logger/app_logger.h"
#include "client_app.h"
#include "client_app_renderer.h"
#include "filetransfer/filetransfer_manager.h"
#include "folders/folders.h"
#include "instance_owner.h"
#include "page_binding/update_backend.h"
#include "settings_db/settings_database.h"
#include "shell/deployment_settings.h"
#include "shell/root_window_manager.h"
#include "tray/indicator_tray.h"
#include "page_binding/cv_binding_browser.h"
#include "tray/tray_menus.h"

namespace cv_main {

namespace {

using namespace com::corvelant::client::ui;

// The main window's show state as the tray's click rule reads it: 0 hidden, 2 minimised,
// 3 maximised, 1 normal; -1 without a window.
int window_show_state(CefWindowHandle handle) {
  if (!handle || !GTK_IS_WIDGET(handle)) return -1;
  GtkWidget* widget = GTK_WIDGET(handle);
  if (!gtk_widget_get_visible(widget)) return 0;
  GdkWindow* window = gtk_widget_get_window(widget);
  const GdkWindowState state = window ? gdk_window_get_state(window) : GdkWindowState(0);
  if (state & GDK_WINDOW_STATE_ICONIFIED) return 2;
  if (state & GDK_WINDOW_STATE_MAXIMIZED) return 3;
  return 1;
}

// SIGINT and SIGTERM close the windows in order, as the tray's exit entry does; the loop then
// ends when the last window has gone.
gboolean OnStopSignal(gpointer) {
  app_log(spdlog::level::info, "stop signal: closing the windows");
  post_ui_task([] {
    if (MainContext* context = MainContext::Get())
      if (RootWindowManager* manager = context->GetRootWindowManager()) manager->CloseAllWindows(false);
  });
  return G_SOURCE_CONTINUE;
}

// The one way a start that cannot go on is told: standard error, the log, the dialog.
void tell_start_failure(const StartFailureDialog& failure_dialog, const std::string& text) {
  std::fprintf(stderr, "cvclient: %s\n", text.c_str());
  std::fflush(stderr);
  app_log(spdlog::level::err, "{}", text);
  if (failure_dialog) failure_dialog(text);
}

}  // namespace

void show_start_failure_dialog(const std::string& text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             "Corvelant Client cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvelant Client");
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

void remove_abandoned_downloads() {
  const auto downloads = get_downloads_folder();
  if (!downloads.empty()) FiletransferManager::remove_abandoned_staging(downloads);
}

int RunMain(int argc, char** argv, const StartFailureDialog& failure_dialog) {
  cef_enable_highdpi_support();
  CefMainArgs main_args(argc, argv);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argc, argv);
  const ProcessRole role = get_process_role(*command_line);

  // The browser process: one instance per data folder, decided once and held for the process's
  // life (taking and releasing the settings file's lock left a gap in which a second start got in).
  std::unique_ptr<InstanceLock> instance_lock;
  std::unique_ptr<InstanceOwner> instance_owner;
  std::unique_ptr<MainContext> context;
  if (role == ProcessRole::Browser) {
    const auto data_folder = get_app_data_path(*command_line);
    std::string lock_error;
    bool held = false;
    instance_lock = InstanceLock::Take(data_folder, lock_error, &held);
    if (!instance_lock) {
      if (!held) {
        tell_start_failure(failure_dialog, "the data folder cannot be written (" + lock_error + "); this start ends");
        return kExitDataFolderUnwritable;
      }
      if (ShowRunningInstance(data_folder)) {
        // The running one is in front now; a start from a terminal says so.
        std::printf("cvclient: the program is running already: its window was brought to the front\n");
        std::fflush(stdout);
        return 0;
      }
      std::printf("cvclient: %s; this start ends\n", lock_error.c_str());
      std::fflush(stdout);
      return kExitSettingsLocked;
    }
    instance_owner = InstanceOwner::Listen(data_folder);
    // The log from here on: what the settings database's opening finds is written down.
    context = std::make_unique<MainContext>(command_line, role);
    switch (context->OpenSettingsDatabase()) {
      case SettingsStart::opened: break;
      case SettingsStart::locked: return kExitSettingsLocked;
      case SettingsStart::unusable:
        // The reason itself is on the line above on standard error, and in the log.
        tell_start_failure(failure_dialog, "the settings database " + context->GetSettingsDatabase()->path().string() +
                                               " cannot be used and was left as it is; this start ends (the log in " +
                                               get_logs_path(*command_line).string() + " says why)");
        return kExitSettingsUnusable;
    }
    // What a download killed with the last run left (the lock holder only: another instance's
    // running download is never touched, its folder names a live process anyway).
    remove_abandoned_downloads();
    // The deployment's root key, before the update check below reads a signer chain.
    const std::string problem = install_deployment_root_key(*context->GetSettingsDatabase());
    if (!problem.empty()) std::fprintf(stderr, "cvclient: %s\n", problem.c_str());
    // An update being applied, or a staged patch handed to the patcher, ends this start.
    if (check_pending_update(data_folder, get_logs_path(*command_line), get_executable_directory()))
      return 0;
  }

  CefRefPtr<CefApp> application;
  switch (role) {
    case ProcessRole::Browser: application = new cv_renderer::ClientAppBrowser(); break;
    case ProcessRole::Renderer: application = new cv_renderer::ClientAppRenderer("cvui://default"); break;
    case ProcessRole::Other: application = new cv_renderer::ClientAppOther(); break;
  }
  if (role != ProcessRole::Browser) watch_parent_process();
  const int sub_process_result = cef_execute_process(main_args, application, nullptr);
  if (sub_process_result >= 0) return sub_process_result;

  if (!context) context = std::make_unique<MainContext>(command_line, role);
  CefSettings settings;
  context->PopulateSettings(settings);
  const std::string locale = locale_from_environment(std::getenv("LC_ALL"), std::getenv("LANG"));
  settings.locale = locale;
  settings.accept_language_list = locale;
  app_log(spdlog::level::info, "starting; data folder {}, locale {}", context->GetDataFolder().string(), locale);

  auto message_loop = std::make_unique<MainMessageLoop>();
  if (!context->Initialize(main_args, settings, application, nullptr)) {
    message_loop.reset();
    context.reset();
    return kExitBrowserLayerFailed;
  }

  // Before the window: a stop signal from then on closes the windows in order.
  const guint sigint = g_unix_signal_add(SIGINT, OnStopSignal, nullptr);
  const guint sigterm = g_unix_signal_add(SIGTERM, OnStopSignal, nullptr);
  CefBrowserSettings browser_settings;
  context->PopulateBrowserSettings(browser_settings);
  CefRefPtr<RootWindowViews> main_window = context->GetRootWindowManager()->CreateRootWindow(
      kMainWindowKey, CefRect(0, 0, 0, 0), std::string(), browser_settings, context->GetMainURL());
  // The tray: its click handler keeps the main window, its exit entry closes the windows.
  cvplatform::IndicatorTray::Options tray_options;
  tray_options.id = "CV Client";
  tray_options.tooltip = "Corvelant Client";
  tray_options.program_folder = get_executable_directory();
  tray_options.click = [window = main_window](cvplatform::TrayClickButton button, cvplatform::TrayClickType type) {
    const int b = static_cast<int>(button), t = static_cast<int>(type);
    app_log(spdlog::level::debug, "{}", tray_click_log_text(b, t));
    if (const auto mode = tray_click_show_mode(b, t, window_show_state(window->GetWindowHandle())))
      window->Show(*mode);
  };
  tray_options.exit_text = "Exit";
  tray_options.exit_action = [] {
    if (MainContext* current = MainContext::Get()) current->GetRootWindowManager()->CloseAllWindows(false);
  };
  tray_options.log_debug = [](const std::string& text) { app_log(spdlog::level::debug, "{}", text); };
  auto tray = std::make_unique<cvplatform::IndicatorTray>(std::move(tray_options));
  std::unique_ptr<TrayMenus> tray_menus;
  if (CefRefPtr<CVBindingBrowser> binding = context->GetBindingBrowser())
    tray_menus = tray_add_menus(*tray, *binding, [](std::function<void()> job) { post_ui_task(std::move(job)); });
  if (instance_owner) instance_owner->SetShowAction([window = main_window] { window->Show(0); });
  main_window = nullptr;

  const int exit_code = message_loop->Run();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  app_log(spdlog::level::info, "message loop ended; shutting down");

  instance_owner.reset();  // its action holds the window
  tray_menus.reset();  // its listeners go before the tray
  tray.reset();
  // Explicitly and once (the loop's Quit may have done it): the binding's final saves and the
  // ends of its threads come before the browser layer goes, whatever still holds a reference.
  context->ShutdownBindingBrowser();
  context->Shutdown();
  message_loop.reset();
  context.reset();
  return exit_code;
}

int RunMainGuarded(int argc, char** argv, const StartFailureDialog& failure_dialog) {
  std::string failure;
  try {
    return RunMain(argc, argv, failure_dialog);
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  tell_start_failure(failure_dialog, "start-up failed: " + failure);
  return kExitStartupError;
}

}  // namespace cv_main
