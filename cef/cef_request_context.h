#pragma once
// Request contexts: the storage a browser's pages use. The global context is
// the layer's own storage; a context made from another shares that one's
// storage; a context made from settings has storage of its own, in the
// settings' cache folder (in memory without one). A context whose handler
// blocks cookies gets storage of its own that neither keeps nor sends them.
#include <string>

#include "cef/cef_ref.h"

class CefRequestContext;

struct CefRequestContextSettings {
  std::string cache_path;  // empty: the global context's storage
};

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> /*request_context*/) {}
  // True: the context's pages get no cookies.
  virtual bool BlockCookies() { return false; }
};

class CefRequestContext : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefRequestContext> GetGlobalContext();
  // A context of its own for the settings' cache path.
  static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                    CefRefPtr<CefRequestContextHandler> handler);
  // A context sharing the storage of `other`.
  static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                    CefRefPtr<CefRequestContextHandler> handler);

  bool IsGlobal() const { return global_; }
  // True when the pages use the global context's storage.
  bool SharesGlobalStorage() const { return shares_global_; }
  // The folder of storage of its own; empty in memory (or shared).
  const std::string& GetCachePath() const { return cache_path_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() const { return handler_; }

 private:
  CefRequestContext(bool global, bool shares_global, std::string cache_path,
                    CefRefPtr<CefRequestContextHandler> handler);

  const bool global_;
  const bool shares_global_;
  const std::string cache_path_;
  const CefRefPtr<CefRequestContextHandler> handler_;
};
