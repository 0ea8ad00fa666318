#pragma once
// The per-process application objects. The pages run in WebKit's own
// processes, so this program only ever runs as the browser process; a start
// with the switch "type" is a sub-process start that ends at once.
#include <set>
#include <vector>

#include "cef/cef_app.h"

namespace client {

class ClientApp : public CefApp {
 public:
  enum ProcessType { BrowserProcess, RendererProcess, OtherProcess };

  // No switch "type": the browser; exactly "renderer": a renderer; anything
  // else (an empty value too): another process.
  static ProcessType GetProcessType(CefRefPtr<CefCommandLine> command_line);

  // The application host's custom schemes, added in every process.
  void set_custom_schemes(void (*add)(CefSchemeRegistrar* registrar)) { custom_schemes_ = add; }
  void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;

 private:
  void (*custom_schemes_)(CefSchemeRegistrar* registrar) = nullptr;
};

class ClientAppBrowser : public ClientApp, public CefBrowserProcessHandler {
 public:
  class Delegate : public virtual CefBaseRefCounted {
   public:
    virtual void OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser> /*app*/,
                                               CefRefPtr<CefCommandLine> /*command_line*/) {}
    virtual void OnContextInitialized(CefRefPtr<ClientAppBrowser> /*app*/) {}
    virtual void OnBeforeChildProcessLaunch(CefRefPtr<ClientAppBrowser> /*app*/,
                                            CefRefPtr<CefCommandLine> /*command_line*/) {}
  };

  ClientAppBrowser();

  void OnBeforeCommandLineProcessing(const std::string& process_type, CefRefPtr<CefCommandLine> command_line) override;
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
  void OnContextInitialized() override;
  void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> command_line) override;

 private:
  std::set<CefRefPtr<Delegate>> delegates_;
};

class ClientAppOther : public ClientApp {};

namespace browser {
// Adds "touch-events" = "enabled" for the pages when the main context reads
// it so from the same command line; once the layer runs, warns of the
// switches given a value that this program does not honour.
class ClientBrowserDelegate : public ClientAppBrowser::Delegate {
 public:
  void OnBeforeCommandLineProcessing(CefRefPtr<ClientAppBrowser> app, CefRefPtr<CefCommandLine> command_line) override;
  void OnContextInitialized(CefRefPtr<ClientAppBrowser> app) override;
};
}  // namespace browser

}  // namespace client
