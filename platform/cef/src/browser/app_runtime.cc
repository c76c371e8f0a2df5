// Start-up, shutdown and the message loop of the browser process.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "browser_runtime.h"
#include "task_runtime.h"

namespace cef_internal {
// Owns the one BrowserProcess record, g_process, from cef_initialize to cef_shutdown; Process()
// gives other code access to it. Start-up fills it in order: command line, GTK, browser threads,
// web context, custom schemes, and last a posted OnContextInitialized. Schemes pass from the
// application through Registrar into the record's map, and EnsureSchemeRegistered hands each one
// to WebKit, whose requests come back through OnSchemeRequest. The message loop also lives in the
// record, so running or quitting it does nothing outside that lifetime.
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line);

namespace {

std::unique_ptr<BrowserProcess> g_process;

// Writes straight into the caller's map through a bare pointer, so the map must outlive it. Both
// users keep it on the stack just for the OnRegisterCustomSchemes call.
class Registrar : public CefSchemeRegistrar {
 public:
  explicit Registrar(std::map<std::string, int>* schemes) : schemes_(schemes) {}
  // Accepts a letter followed by letters, digits, '+', '-' or '.': "My-App" is stored as "my-app",
  // "1app" is refused. A name already in the map also gives false, and its first options stay.
  bool AddCustomScheme(const CefString& scheme_name, int options) override {
    std::string s = scheme_name.ToString();
    if (s.empty() || !g_ascii_isalpha(s[0])) return false;
    for (char c : s)
      if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    for (char& c : s) c = g_ascii_tolower(c);
    return schemes_->emplace(s, options).second;
  }

 private:
  std::map<std::string, int>* schemes_;
};

class RequestContextImpl : public CefRequestContext {
 public:
  RequestContextImpl(bool global, CefRefPtr<CefRequestContextHandler> handler) : global_(global), handler_(handler) {}
  bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
  // Contexts hold no storage of their own; cef_initialize makes a single WebKit context, so every
  // non-null context counts as sharing.
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override { return other != nullptr; }
  bool IsGlobal() override { return global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }

 private:
  bool global_;
  CefRefPtr<CefRequestContextHandler> handler_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

// Set near the end of cef_initialize and cleared in cef_shutdown; null outside that span.
CefRefPtr<CefRequestContext> g_global_context;

// The pages' text carets stay lit instead of blinking. The web engine follows "gtk-cursor-blink"
// alone, not the toolkit's time-out after the last key, so a focused field blinked, and repainted
// in both processes, for as long as the window was open: most of what a window at rest cost.
// A value set here outranks the desktop's own settings for this process only.
void KeepCaretsLit() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
}

std::string ExeDir() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte is kept free for the one added below.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  gchar* dir = g_path_get_dirname(buf);
  std::string out(dir);
  g_free(dir);
  return out;
}

// WebKit emits this signal before it starts a web process. The extension gets the browser's
// command line as a tuple holding one string array, type "(as)".
void OnInitializeWebExtensions(WebKitWebContext* context, gpointer) {
  BrowserProcess* p = Process();
  if (!p) return;
  webkit_web_context_set_web_extensions_directory(context, p->extension_dir.c_str());
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& a : p->argv) g_variant_builder_add(&b, "s", a.c_str());
  GVariant* children[1] = {g_variant_builder_end(&b)};
  // The builder's result and the tuple are floating references that their receivers take over, so
  // nothing is unreferenced here.
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_tuple(children, 1));
}

void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) { HandleSchemeRequest(request); }

}  // namespace

BrowserProcess* Process() { return g_process.get(); }

// Opens the log file for appending and closes it again on each call. Before cef_initialize,
// without a log_file setting, or when the file cannot be opened, the message goes to stderr.
void Log(const char* format, ...) {
  std::string file = g_process ? g_process->settings.log_file.ToString() : std::string();
  FILE* out = file.empty() ? stderr : std::fopen(file.c_str(), "a");
  if (!out) out = stderr;
  std::fputs("cvcef: ", out);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  if (out != stderr) std::fclose(out);
}

GQuark NetErrorQuark() { return g_quark_from_static_string("cvcef-net-error"); }

cef_errorcode_t ErrorCodeFromGError(const GError* e) {
  if (!e) return ERR_FAILED;
  // Errors of this domain carry the error code with its sign turned: code 6 comes back as -6.
  if (e->domain == NetErrorQuark()) return static_cast<cef_errorcode_t>(-e->code);
  if (e->domain == WEBKIT_NETWORK_ERROR) {
    switch (e->code) {
      case WEBKIT_NETWORK_ERROR_CANCELLED: return ERR_ABORTED;
      case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return ERR_FILE_NOT_FOUND;
      case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return ERR_UNKNOWN_URL_SCHEME;
      case WEBKIT_NETWORK_ERROR_TRANSPORT: return ERR_CONNECTION_FAILED;
      default: return ERR_FAILED;
    }
  }
  if (e->domain == WEBKIT_POLICY_ERROR) return ERR_BLOCKED_BY_CLIENT;
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      case G_IO_ERROR_NOT_FOUND: return ERR_FILE_NOT_FOUND;
      case G_IO_ERROR_CANCELLED: return ERR_ABORTED;
      case G_IO_ERROR_TIMED_OUT: return ERR_TIMED_OUT;
      case G_IO_ERROR_CONNECTION_REFUSED: return ERR_CONNECTION_REFUSED;
      case G_IO_ERROR_PERMISSION_DENIED: return ERR_ACCESS_DENIED;
      case G_IO_ERROR_HOST_NOT_FOUND: return ERR_NAME_NOT_RESOLVED;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return ERR_ADDRESS_UNREACHABLE;
      default: return ERR_FAILED;
    }
  }
  if (e->domain == G_RESOLVER_ERROR) return ERR_NAME_NOT_RESOLVED;
  if (e->domain == G_TLS_ERROR) return ERR_CERT_INVALID;
  return ERR_FAILED;
}

// Hands a scheme to WebKit at most once; later calls for it return early. Without a web context
// (no display) nothing is recorded, and the built-in schemes are left to WebKit. The name must
// already be in lower case, as both callers supply it.
void EnsureSchemeRegistered(const std::string& scheme) {
  BrowserProcess* p = Process();
  if (!p || !p->web_context) return;
  static const char* kBuiltIn[] = {"http", "https", "file", "data", "about", "blob", "ws", "wss"};
  for (const char* b : kBuiltIn)
    if (scheme == b) return;
  // A scheme the application never declared is added with no options; a declared one keeps the
  // options from Registrar.
  auto [it, added] = p->schemes.emplace(scheme, CEF_SCHEME_OPTION_NONE);
  if (!added && it->second < 0) return;  // already handed to WebKit
  int options = it->second;
  // Plain negation would leave options 0 unmarked. This way 0 becomes -1 and 5 becomes -6, and -1
  // - (-6) gives 5 back.
  it->second = -1 - options;             // negative: registered with WebKit
  webkit_web_context_register_uri_scheme(p->web_context, scheme.c_str(), OnSchemeRequest, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(p->web_context);
  if (options & CEF_SCHEME_OPTION_SECURE) webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  if (options & CEF_SCHEME_OPTION_CORS_ENABLED)
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
  if (options & CEF_SCHEME_OPTION_LOCAL) webkit_security_manager_register_uri_scheme_as_local(sm, scheme.c_str());
  if (options & CEF_SCHEME_OPTION_DISPLAY_ISOLATED)
    webkit_security_manager_register_uri_scheme_as_display_isolated(sm, scheme.c_str());
}

}  // namespace cef_internal

using namespace cef_internal;

// Returns -1 when there is no "type" switch, which tells the caller to carry on as the browser
// process. Otherwise the application's scheme callback runs against a map that is then dropped,
// and the result is 0.
int cef_execute_process(const CefMainArgs& args, CefRefPtr<CefApp> application, void*) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(args.argc, args.argv);
  if (!cl->HasSwitch("type")) return -1;
  SetGlobalCommandLine(cl);
  if (application) {
    std::map<std::string, int> schemes;
    Registrar registrar(&schemes);
    application->OnRegisterCustomSchemes(&registrar);
  }
  return 0;
}

bool cef_initialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  if (g_process || settings.multi_threaded_message_loop) return false;
  g_process = std::make_unique<BrowserProcess>();
  BrowserProcess* p = g_process.get();
  p->app = application;
  p->settings = settings;

  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromArgv(args.argc, args.argv);
  // The application may edit the command line here, so this comes before it is made global and
  // copied to p->argv, which web processes receive.
  if (application) application->OnBeforeCommandLineProcessing(CefString(), cl);
  SetGlobalCommandLine(cl);
  std::vector<CefString> argv;
  cl->GetArgv(argv);
  for (const auto& a : argv) p->argv.push_back(a.ToString());

  int argc = 0;
  // Unlike gtk_init, this reports a missing display instead of ending the program. Initialization
  // then still succeeds, but without a web context.
  p->has_display = gtk_init_check(&argc, nullptr);
  if (!p->has_display) Log("no display: browsers and windows cannot be created");
  if (p->has_display) KeepCaretsLit();

  StartBrowserThreads();

  std::string ext = settings.web_extensions_path.ToString();
  p->extension_dir = ext.empty() ? ExeDir() + "/cef-web-extension" : ext;

  if (p->has_display) {
    WebKitWebsiteDataManager* data = nullptr;
    std::string base = settings.user_data_path.ToString();
    if (!base.empty()) {
      // With user_data_path "/u", data goes to "/u/data" and the cache to "/u/cache", unless
      // cache_path names another place. An empty user_data_path skips this block, cache_path
      // included.
      std::string d = base + "/data", c = settings.cache_path.empty() ? base + "/cache" : settings.cache_path.ToString();
      data = webkit_website_data_manager_new("base-data-directory", d.c_str(), "base-cache-directory", c.c_str(),
                                             nullptr);
    }
    p->web_context = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    // The web context holds its own reference to the data manager.
    if (data) g_object_unref(data);
    g_signal_connect(p->web_context, "initialize-web-extensions", G_CALLBACK(OnInitializeWebExtensions), nullptr);
    std::string langs = settings.accept_language_list.empty() ? settings.locale.ToString()
                                                              : settings.accept_language_list.ToString();
    if (!langs.empty()) {
      // Locale names use '_' where language tags use '-': "en_US,de" becomes "en-US" and "de".
      for (char& c : langs)
        if (c == '_') c = '-';
      gchar** list = g_strsplit(langs.c_str(), ",", -1);
      webkit_web_context_set_preferred_languages(p->web_context, list);
      g_strfreev(list);
    }
  }

  if (application) {
    Registrar registrar(&p->schemes);
    application->OnRegisterCustomSchemes(&registrar);
  }
  // The loop below walks a copy of the names, because EnsureSchemeRegistered writes to the same
  // map.
  std::vector<std::string> names;
  for (const auto& [name, options] : p->schemes) names.push_back(name);
  for (const auto& name : names) EnsureSchemeRegistered(name);

  g_global_context = new RequestContextImpl(/*global=*/true, nullptr);
  if (application) {
    CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler();
    // Posted as a task rather than called here; the global context is already set by then.
    if (handler) CefPostTask(TID_UI, [handler] { handler->OnContextInitialized(); });
  }
  return true;
}

void cef_shutdown() {
  if (!g_process) return;
  // Close what the program left open, without asking anyone.
  for (auto& b : OpenBrowsers()) b->GetHost()->CloseBrowser(true);
  // Let the closing tasks run before the threads stop.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Factories and the global context are released while the browser threads still run and
  // g_process still exists.
  g_process->factories.clear();
  g_global_context = nullptr;
  StopBrowserThreads();
  if (g_process->web_context) g_object_unref(g_process->web_context);
  if (g_process->loop) g_main_loop_unref(g_process->loop);
  // Goes last, since the steps above and Log read the record. Afterwards Process() is null and a
  // second shutdown returns at once.
  g_process.reset();
}

void cef_run_message_loop() {
  if (!g_process) return;
  // Made on the first run and kept for later ones; a quit before that finds no loop and has no
  // effect.
  if (!g_process->loop) g_process->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(g_process->loop);
}

void cef_quit_message_loop() {
  if (g_process && g_process->loop) g_main_loop_quit(g_process->loop);
}

void cef_enable_highdpi_support() {}

// `path` is written only on success; an unknown key or an empty result gives false and leaves it
// as it was.
bool CefGetPath(PathKey key, CefString& path) {
  std::string out;
  switch (key) {
    case PK_DIR_CURRENT: {
      gchar* cwd = g_get_current_dir();
      out = cwd;
      g_free(cwd);
      break;
    }
    case PK_DIR_EXE:
    case PK_DIR_MODULE:
    case PK_DIR_RESOURCES: out = ExeDir(); break;
    case PK_FILE_EXE:
    case PK_FILE_MODULE: {
      char buf[4096];
      ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
      if (n <= 0) return false;
      // The length is passed explicitly, so no terminating zero is needed here.
      out.assign(buf, static_cast<size_t>(n));
      break;
    }
    case PK_DIR_TEMP: out = g_get_tmp_dir(); break;
    case PK_LOCAL_APP_DATA: out = g_get_user_data_dir(); break;
    case PK_USER_DATA:
      if (g_process && !g_process->settings.user_data_path.empty())
        out = g_process->settings.user_data_path.ToString();
      else
        out = std::string(g_get_user_data_dir()) + "/cvcef";
      break;
    default: return false;
  }
  if (out.empty()) return false;
  path = out;
  return true;
}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() { return g_global_context; }

// The first argument is ignored: the new context takes nothing from it. The posted task holds both
// handler and context, so they live until the callback has run.
CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext>,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  if (!g_process) return nullptr;
  CefRefPtr<CefRequestContext> ctx = new RequestContextImpl(/*global=*/false, handler);
  if (handler) CefPostTask(TID_UI, [handler, ctx] { handler->OnRequestContextInitialized(ctx); });
  return ctx;
}

// Factories are keyed by scheme and domain, both lower-cased, so "App" and "app" share an entry. A
// null factory removes the entry and answers true even if there was none; a new one replaces the
// old.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name, const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory) {
  BrowserProcess* p = Process();
  if (!p || scheme_name.empty()) return false;
  std::string scheme = scheme_name.ToString();
  for (char& c : scheme) c = g_ascii_tolower(c);
  std::string domain = domain_name.ToString();
  for (char& c : domain) c = g_ascii_tolower(c);
  if (!factory) {
    p->factories.erase({scheme, domain});
    return true;
  }
  p->factories[{scheme, domain}] = factory;
  EnsureSchemeRegistered(scheme);
  return true;
}

// Only the factories go; the schemes stay registered with WebKit, so adding a factory again later
// needs no second registration.
bool CefClearSchemeHandlerFactories() {
  BrowserProcess* p = Process();
  if (!p) return false;
  p->factories.clear();
  return true;
}
