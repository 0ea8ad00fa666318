#pragma once
// Whether a change of a view's address stays within the document shown (a
// fragment, the page's history.pushState, a step through the history
// between two entries of one document) or is for another document. WebKit
// tells the new address alike in both cases ("notify::uri"); only another
// document's load emits "load-changed". A navigation the page begins shows
// the new document's address once that load has begun, but one the layer
// asks for (a load, a step through the history) shows it at once, before
// the page's web process has heard of it: for those the layer says
// beforehand what it asks for. The history's entries carry the document
// they were made in, which a step through the history compares. Anything
// not known to stay within the document counts as another document. UI
// thread only.
#include <webkit2/webkit2.h>

#include <string>

namespace cef_internal {

class AddressChanges {
 public:
  explicit AddressChanges(WebKitWebView* view);
  ~AddressChanges();
  AddressChanges(const AddressChanges&) = delete;
  AddressChanges& operator=(const AddressChanges&) = delete;

  // Before the layer loads `uri`: within the document when only its
  // fragment differs from the address shown (WebKit's own rule), another
  // document otherwise, or always with `new_document`.
  void WillLoad(const std::string& uri, bool new_document = false);
  // Before the layer steps the view to the history's entry `item`.
  void WillGoTo(WebKitBackForwardListItem* item);
  // The view's "load-changed".
  void OnLoadEvent(WebKitLoadEvent event);
  // The view's "notify::uri": true when its new address `uri` is within
  // the document shown.
  bool SameDocument(const std::string& uri);

 private:
  void Expect(const std::string& uri, bool same_document);
  static void OnHistoryChanged(WebKitBackForwardList* history, WebKitBackForwardListItem* added, gpointer removed,
                               AddressChanges* self);

  WebKitWebView* const view_;
  WebKitBackForwardList* const history_;  // a reference of ours
  unsigned document_ = 0;                 // the document shown, 0 before the first
  bool loading_document_ = false;         // another document's load has begun, not yet committed
  // The address the layer's own navigation will show, and its kind.
  bool expecting_ = false;
  std::string expected_uri_;
  bool expected_same_document_ = false;
};

}  // namespace cef_internal
