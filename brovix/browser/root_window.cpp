/*
 * Shared pieces of every root window. They fill the config's default start URL, copy a page's
 * popup geometry and choose between the Views and GTK windows. They also find a window by browser
 * id through the main context's manager.
 */
#include "brovix/browser/root_window.h"

#include "brovix/browser/main_context.h"
#include "brovix/browser/root_window_gtk.h"
#include "brovix/browser/root_window_manager.h"
#include "brovix/browser/root_window_views.h"

namespace client {

RootWindowConfig::RootWindowConfig() {
  if (MainContext* context = MainContext::Get()) url = context->GetMainURL();
}

void ApplyPopupFeatures(const CefPopupFeatures& popup_features, CefRect* rect) {
  // Only the fields the page set are overwritten; the rest keep what the caller put in rect.
  if (popup_features.xSet) rect->x = popup_features.x;
  if (popup_features.ySet) rect->y = popup_features.y;
  if (popup_features.widthSet) rect->width = popup_features.width;
  if (popup_features.heightSet) rect->height = popup_features.height;
}

CefRefPtr<RootWindow> RootWindow::Create(bool use_views) {
  if (use_views) return new RootWindowViews();
  return new RootWindowGtk();
}

CefRefPtr<RootWindow> RootWindow::GetForBrowser(int browser_id) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  // Null when there is no main context or no manager.
  return manager ? manager->GetWindowForBrowser(browser_id) : nullptr;
}

}  // namespace client
