#include "cef/address_changes.h"

namespace cef_internal {
namespace {

GQuark DocumentQuark() { return g_quark_from_static_string("cef-address-changes-document"); }

// The document a history entry was made in, 0 when not known.
unsigned DocumentOf(WebKitBackForwardListItem* item) {
  return item ? GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(item), DocumentQuark())) : 0;
}

void SetDocument(WebKitBackForwardListItem* item, unsigned document) {
  if (item) g_object_set_qdata(G_OBJECT(item), DocumentQuark(), GUINT_TO_POINTER(document));
}

// Numbers documents across views; UI thread only.
unsigned NextDocument() {
  static unsigned last = 0;
  if (++last == 0) ++last;
  return last;
}

std::string WithoutFragment(const std::string& uri) { return uri.substr(0, uri.find('#')); }

}  // namespace

AddressChanges::AddressChanges(WebKitWebView* view)
    : view_(view), history_(WEBKIT_BACK_FORWARD_LIST(g_object_ref(webkit_web_view_get_back_forward_list(view)))) {
  g_signal_connect(history_, "changed", G_CALLBACK(OnHistoryChanged), this);
}

AddressChanges::~AddressChanges() {
  g_signal_handlers_disconnect_by_data(history_, this);
  g_object_unref(history_);
}

void AddressChanges::WillLoad(const std::string& uri, bool new_document) {
  const char* shown = webkit_web_view_get_uri(view_);
  const std::string current = shown ? shown : "";
  // WebKit scrolls to a fragment of the document shown rather than load it
  // again: the address has one, and the rest is the document's. The same
  // address again is loaded anew, and shows no change.
  const bool fragment = !new_document && uri.find('#') != std::string::npos && !current.empty() &&
                        WithoutFragment(uri) == WithoutFragment(current);
  Expect(uri, fragment);
}

void AddressChanges::WillGoTo(WebKitBackForwardListItem* item) {
  if (!item) return;
  const unsigned to = DocumentOf(item);
  const unsigned from = DocumentOf(webkit_back_forward_list_get_current_item(history_));
  const char* uri = webkit_back_forward_list_item_get_uri(item);
  Expect(uri ? uri : "", to != 0 && to == from);
}

void AddressChanges::Expect(const std::string& uri, bool same_document) {
  const char* shown = webkit_web_view_get_uri(view_);
  // An address the view shows already brings no notice to match.
  expecting_ = !(shown && uri == shown);
  expected_uri_ = uri;
  expected_same_document_ = same_document;
}

void AddressChanges::OnLoadEvent(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      loading_document_ = true;
      // A navigation of ours that showed no address of its own is a load.
      expecting_ = false;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      // The entry shown is the new document's first.
      loading_document_ = false;
      document_ = NextDocument();
      SetDocument(webkit_back_forward_list_get_current_item(history_), document_);
      break;
    case WEBKIT_LOAD_FINISHED:
      loading_document_ = false;
      break;
  }
}

bool AddressChanges::SameDocument(const std::string& uri) {
  // No address is no document (WebKit shows none for a moment when a load
  // begins before any document has come).
  bool same = !loading_document_ && !uri.empty();
  if (expecting_) {
    same = expected_same_document_ && uri == expected_uri_;
    expecting_ = false;
  }
  return same;
}

void AddressChanges::OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem* added, gpointer,
                                      AddressChanges* self) {
  // An entry the document shown made for itself (a fragment, pushState);
  // a loading document's entry is named when it commits.
  if (added && !self->loading_document_ && self->document_ != 0 && DocumentOf(added) == 0)
    SetDocument(added, self->document_);
}

}  // namespace cef_internal
