#include "brovix/browser/root_window.h"

#include "brovix/browser/main_context.h"
#include "brovix/browser/root_window_manager.h"

namespace client {

RootWindowConfig::RootWindowConfig() {
  if (MainContext* context = MainContext::Get()) url = context->GetMainURL();
}

CefRefPtr<RootWindow> RootWindow::GetForBrowser(int browser_id) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  return manager ? manager->GetWindowForBrowser(browser_id) : nullptr;
}

}  // namespace client
