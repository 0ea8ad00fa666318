/*
 * Builds request contexts of three kinds: the global one, one with its own storage from settings,
 * and one that copies another context's storage choice.
 */
#include "cef/cef_request_context.h"

CefRequestContext::CefRequestContext(bool global, bool shares_global, std::string cache_path,
                                     CefRefPtr<CefRequestContextHandler> handler)
    : global_(global),
      shares_global_(shares_global),
      cache_path_(std::move(cache_path)),
      handler_(std::move(handler)) {}

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  // A function-local static is initialised once, even with several threads racing; the extra
  // AddRef keeps the count above zero, so releasing every CefRefPtr never destroys it.
  static CefRequestContext* global = [] {
    CefRequestContext* context = new CefRequestContext(true, true, std::string(), nullptr);
    context->AddRef();  // lives for the process
    return context;
  }();
  return global;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  CefRefPtr<CefRequestContext> context = new CefRequestContext(false, false, settings.cache_path, handler);
  // The handler hears of the context before the caller gets it.
  if (handler) handler->OnRequestContextInitialized(context);
  return context;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
  // With no other, the new context uses the global storage. Otherwise it copies other's flag and
  // cache path, so a chain of derived contexts ends at the first one's storage.
  const bool shares_global = !other || other->SharesGlobalStorage();
  CefRefPtr<CefRequestContext> context =
      new CefRequestContext(false, shares_global, other ? other->GetCachePath() : std::string(), handler);
  if (handler) handler->OnRequestContextInitialized(context);
  return context;
}
