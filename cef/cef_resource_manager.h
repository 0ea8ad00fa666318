#pragma once
// Answers the pages' requests from ordered providers, as the local proxy
// hands them over on the IO thread. A provider either declines a request
// (OnRequest returns false) or takes it and later calls Continue with a
// handler, or with null to pass it on to the next provider.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cef/cef_ref.h"
#include "cef/cef_request.h"
#include "cef/cef_stream.h"

// What a handler answers: status line, type and headers.
class CefResponse : public CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<std::string, std::string>;
  static CefRefPtr<CefResponse> Create() { return new CefResponse(); }
  int GetStatus() const { return status_; }
  void SetStatus(int status) { status_ = status; }
  std::string GetStatusText() const { return status_text_; }
  void SetStatusText(const std::string& text) { status_text_ = text; }
  std::string GetMimeType() const { return mime_type_; }
  void SetMimeType(const std::string& type) { mime_type_ = type; }
  void GetHeaderMap(HeaderMap& map) const { map = headers_; }
  void SetHeaderMap(const HeaderMap& map) { headers_ = map; }

 private:
  int status_ = 0;
  std::string status_text_;
  std::string mime_type_;
  HeaderMap headers_;
};

class CefResourceHandler : public CefBaseRefCounted {
 public:
  // The request a scheme handler factory's handler answers, before anything
  // else is asked of it (IO thread); false cancels the request, which the
  // page sees as an aborted load. Other handlers are never asked.
  virtual bool ProcessRequest(CefRefPtr<CefRequest> /*request*/) { return true; }
  // Fills the response; `length` is the body size or -1 when unknown.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length) = 0;
  // Next body bytes; false at the end.
  virtual bool ReadResponse(void* out, int bytes_to_read, int& bytes_read) = 0;
};

// A handler that answers with a stream's bytes.
class CefStreamResourceHandler : public CefResourceHandler {
 public:
  CefStreamResourceHandler(const std::string& mime_type, CefRefPtr<CefStreamReader> stream);
  CefStreamResourceHandler(int status_code, const std::string& status_text, const std::string& mime_type,
                           CefResponse::HeaderMap header_map, CefRefPtr<CefStreamReader> stream);
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length) override;
  bool ReadResponse(void* out, int bytes_to_read, int& bytes_read) override;

 private:
  int status_;
  std::string status_text_;
  std::string mime_type_;
  CefResponse::HeaderMap headers_;
  CefRefPtr<CefStreamReader> stream_;
};

class CefResourceManager : public CefBaseRefCounted {
 public:
  using UrlFilter = std::function<std::string(const std::string& url)>;
  using MimeTypeResolver = std::function<std::string(const std::string& url)>;

  class Request : public CefBaseRefCounted {
   public:
    // The URL after the manager's filter, without query and fragment.
    std::string url() const { return url_; }
    std::string method() const { return request_->GetMethod(); }
    // The request as the page made it (its URL unfiltered, query included).
    CefRefPtr<CefRequest> request() const { return request_; }
    UrlFilter url_filter() const { return filter_; }
    MimeTypeResolver mime_type_resolver() const { return resolver_; }
    // The provider's answer; null passes the request to the next provider.
    void Continue(CefRefPtr<CefResourceHandler> handler);
    // Ends the request with no answer from any later provider.
    void Stop();

   private:
    friend class CefResourceManager;
    std::string url_;
    CefRefPtr<CefRequest> request_;
    UrlFilter filter_;
    MimeTypeResolver resolver_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool answered_ = false, stopped_ = false;
    CefRefPtr<CefResourceHandler> handler_;
  };

  class Provider {
   public:
    virtual ~Provider() = default;
    virtual bool OnRequest(CefRefPtr<Request> request) = 0;
  };

  CefResourceManager();

  // Bytes served for exactly this URL (query and fragment ignored).
  void AddContentProvider(const std::string& url, const std::string& content, const std::string& mime_type, int order,
                          const std::string& identifier);
  // A folder on disk served under the URL prefix.
  void AddDirectoryProvider(const std::string& url_path, const std::string& directory_path, int order,
                            const std::string& identifier);
  // Takes the provider. Lower orders are asked first; equal orders in the
  // order added.
  void AddProvider(Provider* provider, int order, const std::string& identifier);
  void RemoveProviders(const std::string& identifier);
  void RemoveAllProviders();
  void SetUrlFilter(UrlFilter filter);
  void SetMimeTypeResolver(MimeTypeResolver resolver);

  // Walks the providers for one request (on the IO thread); null when none
  // answered.
  CefRefPtr<CefResourceHandler> HandleRequest(CefRefPtr<CefRequest> request);
  CefRefPtr<CefResourceHandler> HandleRequest(const std::string& url, const std::string& method);

  // The URL without its query and fragment.
  static std::string GetUrlWithoutQueryOrFragment(const std::string& url);
  // A MIME type from the URL's file extension ("text/html" and so on).
  static std::string GetMimeType(const std::string& url);

 private:
  struct Entry {
    int order;
    long sequence;
    std::string identifier;
    std::shared_ptr<Provider> provider;
  };
  std::mutex mutex_;
  std::vector<Entry> providers_;
  long sequence_ = 0;
  UrlFilter filter_;
  MimeTypeResolver resolver_;
};
