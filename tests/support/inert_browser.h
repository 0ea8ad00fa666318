// A browser for tests that need one to hold or compare: it has an identity
// and answers every other call with nothing, as a browser without a page.
#pragma once

#include "cef/cef_browser.h"

class InertBrowser : public CefBrowser, public CefBrowserHost {
 public:
  explicit InertBrowser(int id) : id_(id) {}
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void GoBack() override {}
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void StopLoad() override {}
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  CefRefPtr<CefClient> GetClient() override { return nullptr; }
  GtkWidget* GetWindowHandle() override { return nullptr; }
  GtkWidget* GetViewHandle() override { return nullptr; }
  void CloseBrowser(bool) override {}
  void SetFocus(bool) override {}
  double GetZoomLevel() override { return 0; }
  void SetZoomLevel(double) override {}
  void Find(const std::string&, bool, bool, bool) override {}
  void StopFinding(bool) override {}
  void Print() override {}

 private:
  const int id_;
};
