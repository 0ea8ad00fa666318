#pragma once
// A resource or navigation request as the pages made it: URL (query
// included), method, headers in the order they came, and the posted body.
#include <map>
#include <string>
#include <vector>

#include "cef/cef_ref.h"

class CefPostDataElement : public CefBaseRefCounted {
 public:
  enum Type { PDE_TYPE_EMPTY = 0, PDE_TYPE_BYTES, PDE_TYPE_FILE };
  static CefRefPtr<CefPostDataElement> Create() { return new CefPostDataElement(); }
  Type GetType() const { return type_; }
  void SetToEmpty() {
    type_ = PDE_TYPE_EMPTY;
    data_.clear();
  }
  void SetToBytes(size_t size, const void* bytes) {
    type_ = PDE_TYPE_BYTES;
    data_.assign(static_cast<const char*>(bytes), size);
  }
  void SetToFile(const std::string& file_name) {
    type_ = PDE_TYPE_FILE;
    data_ = file_name;
  }
  size_t GetBytesCount() const { return type_ == PDE_TYPE_BYTES ? data_.size() : 0; }
  // The bytes of a bytes element.
  const std::string& GetBytes() const { return data_; }
  std::string GetFile() const { return type_ == PDE_TYPE_FILE ? data_ : std::string(); }

 private:
  Type type_ = PDE_TYPE_EMPTY;
  std::string data_;
};

class CefPostData : public CefBaseRefCounted {
 public:
  using ElementVector = std::vector<CefRefPtr<CefPostDataElement>>;
  static CefRefPtr<CefPostData> Create() { return new CefPostData(); }
  size_t GetElementCount() const { return elements_.size(); }
  void GetElements(ElementVector& elements) const { elements = elements_; }
  bool AddElement(CefRefPtr<CefPostDataElement> element) {
    if (!element) return false;
    elements_.push_back(element);
    return true;
  }

 private:
  ElementVector elements_;
};

// What a request loads, as far as the layer knows it: a page's own
// navigation of its main frame, or anything else the page asks for.
enum cef_resource_type_t { RT_MAIN_FRAME = 0, RT_SUB_RESOURCE = 6 };

class CefRequest : public CefBaseRefCounted {
 public:
  using HeaderMap = std::multimap<std::string, std::string>;
  static CefRefPtr<CefRequest> Create() { return new CefRequest(); }

  std::string GetURL() const { return url_; }
  void SetURL(const std::string& url) { url_ = url; }
  // "GET" without post data, "POST" with it, unless set.
  std::string GetMethod() const { return method_.empty() ? (post_data_ ? "POST" : "GET") : method_; }
  void SetMethod(const std::string& method) { method_ = method; }
  CefRefPtr<CefPostData> GetPostData() const { return post_data_; }
  void SetPostData(CefRefPtr<CefPostData> post_data) { post_data_ = post_data; }
  void GetHeaderMap(HeaderMap& headers) const { headers = headers_; }
  void SetHeaderMap(const HeaderMap& headers) { headers_ = headers; }
  // RT_SUB_RESOURCE unless set: the program's own hosts are asked for
  // without knowing which.
  cef_resource_type_t GetResourceType() const { return resource_type_; }
  void SetResourceType(cef_resource_type_t type) { resource_type_ = type; }
  // The address of the page the request is made for, as its web process
  // knew it when it asked; empty where that is not known (the program's own
  // hosts). The frame's address on another thread than the UI thread can
  // still be the last page's.
  std::string GetFirstPartyForCookies() const { return first_party_; }
  void SetFirstPartyForCookies(const std::string& url) { first_party_ = url; }
  void Set(const std::string& url, const std::string& method, CefRefPtr<CefPostData> post_data,
           const HeaderMap& headers) {
    url_ = url;
    method_ = method;
    post_data_ = post_data;
    headers_ = headers;
  }

 private:
  std::string url_;
  std::string method_;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  std::string first_party_;
  cef_resource_type_t resource_type_ = RT_SUB_RESOURCE;
};
