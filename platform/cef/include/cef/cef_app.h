// Start-up, the application hooks and the message loop.
//
// Processes. The browser process is our executable. Pages run in WebKit's own web process, not
// in a process our executable starts: our renderer code is a web-extension module (built with
// cv_add_cef_web_extension) that WebKit loads into its web process. The module defines
//   CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line);
// which is called once as the web process starts, with the browser process's command line plus
// "--type=renderer"; the returned application's render-process handler then gets
// OnRenderThreadCreated, OnWebKitInitialized, OnBrowserCreated and the context and message
// callbacks. Custom schemes are registered from OnRegisterCustomSchemes in the browser process.
//
// cef_execute_process: without a "type" switch it returns -1 (this is the browser process).
// With one, the process was started for a sub-process role (our executable's own roles, kept so
// they stay testable): the application's OnRegisterCustomSchemes runs and it returns 0 at once,
// since WebKit hosts pages in its own processes and such a process has nothing to run.
//
// cef_initialize runs on the thread that becomes the UI thread (multi_threaded_message_loop must
// be false): it starts GTK (without a display it still succeeds, and browsers then cannot be
// created), the file and IO threads and WebKit's web context, and calls
// OnBeforeCommandLineProcessing, OnRegisterCustomSchemes and, on the UI thread once the loop
// runs, OnContextInitialized. cef_run_message_loop runs the GLib main loop until
// cef_quit_message_loop; cef_shutdown closes what is left and stops the threads.
// cef_enable_highdpi_support has no effect: GTK follows the display's scale itself.
#ifndef CV_PLATFORM_CEF_APP_H
#define CV_PLATFORM_CEF_APP_H

#include "cef/cef_base.h"
#include "cef/cef_browser.h"
#include "cef/cef_client.h"
#include "cef/cef_command_line.h"
#include "cef/cef_process_message.h"
#include "cef/cef_request.h"
#include "cef/cef_task.h"
#include "cef/cef_values.h"

class CefV8Context;
class CefV8Exception;
class CefV8StackTrace;


struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
  int argc = 0;
  char** argv = nullptr;
};

typedef enum {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

struct CefSettings {
  size_t size = sizeof(CefSettings);
  bool no_sandbox = false;
  // Must stay false: the UI thread is the thread that runs cef_run_message_loop.
  bool multi_threaded_message_loop = false;
  // Accepted for the web process's sandbox; WebKit's sandbox setting is left as WebKit has it.
  CefString browser_subprocess_path;
  // WebKit's data (cache, storage) goes below this folder; empty: WebKit's own default.
  CefString user_data_path;
  CefString cache_path;
  CefString root_cache_path;
  // Our own log lines (start-up problems, dropped messages) are appended here; empty: stderr.
  CefString log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  CefString locale;
  // Comma-separated languages for WebKit's preferred languages; empty: the locale.
  CefString accept_language_list;
  cef_color_t background_color = 0;
  // The folder holding the one web-extension module; empty: "cef-web-extension" next to the
  // executable.
  CefString web_extensions_path;
};

class CefResourceBundleHandler : public virtual CefBaseRefCounted {};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  // On the UI thread, once the message loop runs after cef_initialize.
  virtual void OnContextInitialized() {}
  // Never called: WebKit launches its own processes.
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) { (void)command_line; }
};

class CefDOMNode : public virtual CefBaseRefCounted {};

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRenderThreadCreated(CefRefPtr<CefListValue> extra_info) { (void)extra_info; }
  virtual void OnWebKitInitialized() {}
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extra_info) {
    (void)browser, (void)extra_info;
  }
  virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) { (void)browser; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
  }
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame, (void)context;
  }
  // Never called: JavaScriptCore's interface reports no uncaught page exceptions.
  virtual void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                                   CefRefPtr<CefV8StackTrace> stack_trace) {
    (void)browser, (void)frame, (void)context, (void)exception, (void)stack_trace;
  }
  // Never called.
  virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefDOMNode> node) {
    (void)browser, (void)frame, (void)node;
  }
  // What the return value says is not used by anyone else here.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefProcessId source_process, CefRefPtr<CefProcessMessage> message) {
    (void)browser, (void)frame, (void)source_process, (void)message;
    return false;
  }
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const CefString& process_type, CefRefPtr<CefCommandLine> command_line) {
    (void)process_type, (void)command_line;
  }
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) { (void)registrar; }
  virtual CefRefPtr<CefResourceBundleHandler> GetResourceBundleHandler() { return nullptr; }
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() { return nullptr; }
};

int cef_execute_process(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);
bool cef_initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                    void* windows_sandbox_info);
void cef_shutdown();
void cef_run_message_loop();
void cef_quit_message_loop();
void cef_enable_highdpi_support();

typedef enum {
  PK_DIR_CURRENT = 0,
  PK_DIR_EXE = 1,
  PK_DIR_MODULE = 2,
  PK_DIR_TEMP = 3,
  PK_FILE_EXE = 4,
  PK_FILE_MODULE = 5,
  PK_LOCAL_APP_DATA = 6,
  PK_USER_DATA = 7,
  PK_DIR_RESOURCES = 8,
} cef_path_key_t;
using PathKey = cef_path_key_t;

// PK_USER_DATA: CefSettings::user_data_path, else the XDG data folder joined with "cvcef";
// PK_LOCAL_APP_DATA: the XDG data folder. False when the path cannot be found.
bool CefGetPath(PathKey key, CefString& path);

// Defined by the web-extension module; see above.
CefRefPtr<CefApp> CefCreateWebProcessApp(CefRefPtr<CefCommandLine> command_line);

#endif  // CV_PLATFORM_CEF_APP_H
