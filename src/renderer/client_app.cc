/*
 * Registers the custom schemes for each process role and sets the browser process's command-line
 * switches before CEF reads them.
 */
#include "client_app.h"

namespace cv_renderer {

void ClientAppBase::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {
  // The result is discarded, so one refused scheme does not stop the rest.
  for (const char* scheme : kCustomSchemes) (void)registrar->AddCustomScheme(scheme, kCustomSchemeOptions);
}

void ClientAppBrowser::OnBeforeCommandLineProcessing(const CefString&, CefRefPtr<CefCommandLine> command_line) {
  if (!command_line) return;
  command_line->AppendSwitchWithValue("register-chrome-browser-suffix", "DEV");
  command_line->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  command_line->AppendSwitchWithValue("disable-features", "NetworkService");
}

}  // namespace cv_renderer
