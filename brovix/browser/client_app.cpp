/*
 * Sets up the browser process. The command line first gets its defaults, then each registered
 * delegate adds to it, and the same delegates hear when the context is ready and before a child
 * process starts. The process type comes only from the "type" switch. Custom schemes come from a
 * function the host sets, and none are registered when it is unset.
 */
#include "brovix/browser/client_app.h"

#include "brovix/browser/main_context.h"
#include "core/Logger.h"

namespace client {

ClientApp::ProcessType ClientApp::GetProcessType(CefRefPtr<CefCommandLine> command_line) {
  if (!command_line->HasSwitch("type")) return BrowserProcess;
  return command_line->GetSwitchValue("type") == "renderer" ? RendererProcess : OtherProcess;
}

void ClientApp::OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) {
  if (custom_schemes_) custom_schemes_(registrar);
}

// The one delegate every ClientAppBrowser starts with.
ClientAppBrowser::ClientAppBrowser() { delegates_.insert(new browser::ClientBrowserDelegate()); }

void ClientAppBrowser::OnBeforeCommandLineProcessing(const std::string& process_type,
                                                     CefRefPtr<CefCommandLine> command_line) {
  // Only the browser process's own command line, whose process type is empty, gets these defaults.
  if (!process_type.empty()) return;
  // Off-screen rendering runs without the GPU unless shared textures or the GPU were asked for.
  if (command_line->HasSwitch("off-screen-rendering-enabled") && !command_line->HasSwitch("shared-texture-enabled") &&
      !command_line->HasSwitch("enable-gpu")) {
    command_line->AppendSwitch("disable-gpu");
    command_line->AppendSwitch("disable-gpu-compositing");
  }
  if (command_line->HasSwitch("use-views") && !command_line->HasSwitch("top-chrome-md"))
    command_line->AppendSwitchWithValue("top-chrome-md", "non-material");
  // Each default is added only when its switch is absent, so a value given on the command line
  // always wins.
  if (!command_line->HasSwitch("cache-path") && !command_line->HasSwitch("disable-gpu-shader-disk-cache"))
    command_line->AppendSwitch("disable-gpu-shader-disk-cache");
  // Delegates run after the defaults, so they see the line with those switches already added.
  for (const CefRefPtr<Delegate>& delegate : delegates_) delegate->OnBeforeCommandLineProcessing(this, command_line);
}

void ClientAppBrowser::OnContextInitialized() {
  for (const CefRefPtr<Delegate>& delegate : delegates_) delegate->OnContextInitialized(this);
}

void ClientAppBrowser::OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) {
  for (const CefRefPtr<Delegate>& delegate : delegates_) delegate->OnBeforeChildProcessLaunch(this, command_line);
}

namespace browser {
void ClientBrowserDelegate::OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser>,
                                                          CefRefPtr<CefCommandLine> command_line) {
  MainContext* context = MainContext::Get();
  // Without a main context no touch switch is added.
  if (context && context->TouchEventsEnabled()) command_line->AppendSwitchWithValue("touch-events", "enabled");
}

void ClientBrowserDelegate::OnContextInitialized(CefRefPtr<ClientAppBrowser>) {
  // Files a browser would load for the program: Debian's WebKitGTK 4.1 has
  // nowhere to take them. An empty value asks for nothing.
  static const struct {
    const char* name;
    const char* why;
  } unhonoured[] = {
      {"crl-sets-path",
       "WebKitGTK gives no way to hand its network process a certificate revocation list or a TLS database"},
      {"widevine-cdm-path", "WebKitGTK has no content decryption module to register (it has no key system)"},
  };
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  // Without a global command line no warning is given.
  if (!command_line) return;
  for (const auto& item : unhonoured)
    if (!command_line->GetSwitchValue(item.name).empty())
      LOG_WARN("--" << item.name << " is not honoured: " << item.why);
}
}  // namespace browser

}  // namespace client
