#include "brovix/browser/shell_main.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <cctype>
#include <csignal>
#include <memory>

#include "brovix/browser/client_app.h"
#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/message_box.h"
#include "brovix/browser/root_window_manager.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/instance_lock.h"
#include "platform/keep_awake.h"

namespace client {
namespace {

// Lock names of the single-instance guard, kept from the named mutexes.
constexpr char kInstanceLock[] = "DBF64FD0-3575-4B7A-9E80-17D13C69677F";
constexpr char kLauncherLock[] = "C804C866-7D3B-4164-827A-A43048DA772C";
constexpr char kWiredAdapterLock[] = "71AC93D2-5E6E-4A90-9A3B-98EBA1B08774";

gboolean OnTerminate(gpointer manager) {
  LOG_INFO("asked to end: closing the windows");
  static_cast<RootWindowManager*>(manager)->CloseAllWindows(false);
  return G_SOURCE_CONTINUE;
}

// The picture that tells the user the wired adapter's own application runs,
// shown by the desktop's viewer (whether it could be is not looked at).
void ShowWiredAdapterPicture() {
  const std::string path = WideToUtf8(SysInfo::GetModulePath(L"static/RiZaviClose.jpg"));
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri && !g_app_info_launch_default_for_uri(uri, nullptr, nullptr)) LOG_WARN("no viewer for " << path);
  g_free(uri);
}

bool EqualsIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

}  // namespace

int RunMain(int argc, char* argv[], const ApplicationHost& host) {
  CefMainArgs main_args(argc, argv);
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(argc, argv);

  if (command_line->HasArguments()) {
    std::vector<std::string> arguments;
    command_line->GetArguments(arguments);
    const std::string& verb = arguments[0];
    if (verb == "uninstall") {
      if (host.uninstall) host.uninstall();
      return 1;
    }
    if (verb == "screenshot") Preferences::GetInstance()->screenshotMode = true;
    if (verb == "doWire") Preferences::GetInstance()->Set(false, L"TOVANA_PREFER.USE_WIRE", L"1");
  }

  const ClientApp::ProcessType process_type = ClientApp::GetProcessType(command_line);
  platform::InstanceLock instance_lock, family_lock;
  if (process_type == ClientApp::BrowserProcess) {
    // Only a lock held by another copy stops the start; one that cannot be
    // taken for another reason does not.
    if (instance_lock.Acquire(kInstanceLock) == platform::InstanceLock::Result::kHeldElsewhere) return 0;
    const bool pro = EqualsIgnoringCase(Preferences::GetInstance()->Get(L"Tovana.Family"), L"VIRAZAZOV");
    if (family_lock.Acquire(pro ? kLauncherLock : kWiredAdapterLock) ==
        platform::InstanceLock::Result::kHeldElsewhere) {
      LOG_WARN((pro ? "the launcher" : "the wired-adapter application") << " runs already");
      if (pro)
        ShowMessageBox(nullptr, "VoZerudavu already started", "VirazaZov");
      else
        ShowWiredAdapterPicture();
      return 0;
    }
  }

  CefRefPtr<ClientApp> app;
  if (process_type == ClientApp::BrowserProcess)
    app = new ClientAppBrowser();
  else
    app = new ClientAppOther();
  app->set_custom_schemes(host.custom_schemes);
  const int exit_code = CefExecuteProcess(main_args, app, nullptr);
  if (exit_code >= 0) return exit_code;

  // The GPU preference of the Windows build has no counterpart here.
  auto context = std::make_unique<MainContextImpl>(command_line, true);
  CefSettings settings;
  context->PopulateSettings(&settings);
  std::unique_ptr<MainMessageLoop> loop;
  if (settings.multi_threaded_message_loop)
    loop = std::make_unique<MainMessageLoopMultithreadedGtk>();
  else
    loop = std::make_unique<MainMessageLoopStd>();
  if (!context->Initialize(main_args, settings, app)) {
    LOG_ERROR("the browser layer could not start (no display?)");
    return 1;
  }
  if (host.scheme_handler_factories) host.scheme_handler_factories();

  int result = 0;
  // Neither the system nor the display sleeps while the program runs; the
  // request is withdrawn after everything else has shut down. Without logind
  // the program runs all the same.
  platform::KeepAwake keep_awake;
  if (RootWindowManager* manager = context->GetRootWindowManager()) {
    if (host.main_browser_window) manager->set_main_browser_window(host.main_browser_window);
    if (host.main_root_window) manager->set_main_root_window(host.main_root_window);
    // A request to end (the desktop's logout, a service manager) closes the
    // windows as their close buttons would.
    const guint term_source = g_unix_signal_add(SIGTERM, OnTerminate, manager);
    // The manager keeps the main window; the loop ends when the last
    // window has closed.
    manager->CreateRootWindow(settings.windowless_rendering_enabled, CefRect{100, 100, 450, 600}, std::string());
    std::string detail;
    if (keep_awake.Acquire(&detail) != platform::KeepAwake::Result::kHeld)
      LOG_WARN("the system may sleep while the program runs: " << detail);
    result = loop->Run();
    g_source_remove(term_source);
  }
  context->Shutdown();
  loop.reset();
  context.reset();
  keep_awake.Release();
  return result;
}

}  // namespace client
