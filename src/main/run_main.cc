#include "run_main.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app_logger/app_logger.h"
#include "client_app.h"
#include "client_app_renderer.h"
#include "folders/folders.h"
#include "page_binding/update_backend.h"
#include "settings_db/settings_database.h"
#include "shell/deployment_settings.h"
#include "shell/root_window_manager.h"

namespace cv_main {

namespace {

using namespace com::corvelant::client::ui;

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

}  // namespace

int RunMain(int argc, char** argv) {
  cef_enable_highdpi_support();
  CefMainArgs main_args(argc, argv);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argc, argv);
  const ProcessRole role = get_process_role(*command_line);

  if (role == ProcessRole::Browser) {
    const auto data_folder = get_app_data_path(*command_line);
    {
      auto settings_file = open_settings_file(data_folder);
      if (!settings_file) return kExitSettingsLocked;
      // The deployment's root key, before the update check below reads a signer chain.
      const std::string problem = install_deployment_root_key(*settings_file);
      if (!problem.empty()) std::fprintf(stderr, "cvclient: %s\n", problem.c_str());
    }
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

  auto context = std::make_unique<MainContext>(command_line, role);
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

  CefBrowserSettings browser_settings;
  context->PopulateBrowserSettings(browser_settings);
  CefRefPtr<RootWindowViews> main_window = context->GetRootWindowManager()->CreateRootWindow(
      kMainWindowKey, CefRect(0, 0, 0, 0), std::string(), browser_settings, context->GetMainURL());
  main_window = nullptr;

  const guint sigint = g_unix_signal_add(SIGINT, OnStopSignal, nullptr);
  const guint sigterm = g_unix_signal_add(SIGTERM, OnStopSignal, nullptr);
  const int exit_code = message_loop->Run();
  g_source_remove(sigint);
  g_source_remove(sigterm);
  app_log(spdlog::level::info, "message loop ended; shutting down");

  context->Shutdown();
  message_loop.reset();
  context.reset();
  return exit_code;
}

int RunMainGuarded(int argc, char** argv) {
  try {
    return RunMain(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "cvclient: start-up failed: %s\n", error.what());
    app_log(spdlog::level::critical, "start-up failed: {}", error.what());
  } catch (...) {
    std::fprintf(stderr, "cvclient: start-up failed: unknown error\n");
    app_log(spdlog::level::critical, "start-up failed: unknown error");
  }
  return kExitStartupError;
}

}  // namespace cv_main
