#pragma once
// The application object of the web process (WebKit's web process plays the
// renderer): it turns WebKit's extension signals into the render-process
// callbacks and hands each one to a fixed set of delegates.
//
// What stands for what here: a browser is a WebKitWebPage (its identifier the
// page id), a frame a WebKitFrame, a script context the JavaScriptCore
// context of one document of one frame in the page's own script world, a
// process message a WebKitUserMessage. A context is created when WebKit
// clears a frame's window object for a new document and released when the
// next document replaces it or the frame goes away.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cef/cef_ref.h"

namespace client {

class ClientAppRenderer;

// One document's script context in the page's own world. It holds the
// JavaScriptCore context until the context is released.
class ScriptContext : public CefBaseRefCounted {
 public:
  ScriptContext(JSCContext* js, WebKitFrame* frame, guint64 page_id, bool main_frame, std::string url, bool trusted);
  ~ScriptContext() override;

  // Null once released.
  JSCContext* js() const { return js_; }
  WebKitFrame* frame() const { return frame_; }
  guint64 page_id() const { return page_id_; }
  guint64 frame_id() const { return frame_id_; }
  bool main_frame() const { return main_frame_; }
  // The document's URL when the context was made.
  const std::string& url() const { return url_; }
  // The document is one of the program's own pages (its origin is one the
  // program serves), which may use the whole page bridge.
  bool trusted() const { return trusted_; }
  bool IsSame(const ScriptContext* other) const { return other == this; }
  // The page this context's document belongs to, while it lives.
  WebKitWebPage* page() const;
  // Sends a message to the program as this context's document: a document
  // of the main frame sends the bare argument list ("av"); any other frame's
  // document adds itself ("(avbs)": the list, false and its URL), so that the
  // program can tell who sent it.
  void SendToProgram(const char* name, GVariant* list) const;

 private:
  friend class ClientAppRenderer;
  void Detach();

  JSCContext* js_;
  WebKitFrame* frame_;
  const guint64 page_id_;
  const guint64 frame_id_;
  const bool main_frame_;
  const std::string url_;
  const bool trusted_;
};

// The node that took the focus; the application passes none when focus left
// every element.
struct FocusedNode {
  bool editable = false;
  bool IsEditable() const { return editable; }
};

// The render-process load handler: loading starts when the main frame gets a
// new document and stops when that document and its frames have loaded (the
// main window's load event). The web process does not know the history, so
// the two navigation flags are always false.
class LoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(WebKitWebPage* /*page*/, bool /*is_loading*/, bool /*can_go_back*/,
                                    bool /*can_go_forward*/) {}
};

// Who may use the page bridge, as the program configured the extension.
struct PagePolicy {
  // URL prefixes of the program's own pages ("http://tests/").
  std::vector<std::string> origins;
  // Message names the main frame of any other page may send.
  std::vector<std::string> open_messages;

  bool IsTrusted(const std::string& url) const;
  bool IsOpenMessage(const std::string& name) const;
};

class ClientAppRenderer : public CefBaseRefCounted {
 public:
  class Delegate : public virtual CefBaseRefCounted {
   public:
    virtual void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {}
    virtual void OnBrowserCreated(CefRefPtr<ClientAppRenderer> /*app*/, WebKitWebPage* /*page*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<ClientAppRenderer> /*app*/, guint64 /*page_id*/) {}
    virtual CefRefPtr<LoadHandler> GetLoadHandler(CefRefPtr<ClientAppRenderer> /*app*/) { return nullptr; }
    virtual void OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/, WebKitWebPage* /*page*/, WebKitFrame* /*frame*/,
                                  CefRefPtr<ScriptContext> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<ScriptContext> /*context*/) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> /*app*/, WebKitWebPage* /*page*/,
                                      CefRefPtr<ScriptContext> /*context*/, const FocusedNode* /*node*/) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/, WebKitWebPage* /*page*/,
                                          WebKitUserMessage* /*message*/) {
      return false;
    }
  };
  // Ordered by the delegates' addresses: no behaviour depends on the order.
  typedef std::set<CefRefPtr<Delegate>> DelegateSet;

  ClientAppRenderer(WebKitWebExtension* extension, PagePolicy policy);

  // Connects to the extension's signals and tells the delegates that the
  // engine is ready (once, from the extension's entry point).
  void Start();

  // The process's application object once started.
  static ClientAppRenderer* Get();

  const PagePolicy& policy() const { return policy_; }
  WebKitWebExtension* extension() const { return extension_; }
  // The page of that id, while it lives.
  WebKitWebPage* PageOf(guint64 page_id) const;
  // The script context of the document the frame of that id shows now.
  CefRefPtr<ScriptContext> ContextOf(guint64 frame_id) const;
  // The context of the page's main frame's document.
  CefRefPtr<ScriptContext> MainContextOf(guint64 page_id) const;

  // The script world of the extension's own listeners, which pages cannot
  // reach.
  static WebKitScriptWorld* PrivateWorld();

  // From the private world's listeners: focus moved onto a node (or off every
  // node), and the main frame's document finished loading.
  void FocusChanged(const CefRefPtr<ScriptContext>& context, bool has_node, bool editable);
  void LoadingStateChanged(guint64 page_id, bool is_loading);

 private:
  static void CreateDelegates(DelegateSet& delegates);
  static void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, ClientAppRenderer* self);
  static void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                                    ClientAppRenderer* self);
  static gboolean OnUserMessage(WebKitWebPage* page, WebKitUserMessage* message, ClientAppRenderer* self);
  static void OnFrameGone(gpointer data, GObject* frame);
  static void OnPageGone(gpointer data, GObject* page);
  // The private world's listeners of one document.
  void InstallListeners(WebKitFrame* frame, const CefRefPtr<ScriptContext>& context);
  void ReleaseFrame(guint64 frame_id);

  WebKitWebExtension* extension_;
  const PagePolicy policy_;
  DelegateSet delegates_;
  // The current context of every frame, by frame id (main thread only).
  std::map<guint64, CefRefPtr<ScriptContext>> contexts_;
  std::set<guint64> watched_frames_;
  guint64 page_going_ = 0;  // the page WebKit is destroying (ids start at 1)
};

// A native JavaScript function of `js` whose callback (variadic: the
// arguments as a GPtrArray of JSCValue, then the user data) gets the context
// it belongs to through ContextOfCall. `result` is its return type
// (G_TYPE_NONE for none, JSC_TYPE_VALUE for a new JSCValue reference).
JSCValue* NewNativeFunction(JSCContext* js, const char* name, GCallback callback, CefRefPtr<ScriptContext> context,
                            GType result);
ScriptContext* ContextOfCall(gpointer user_data);
// The argument at `index` of a native call.
inline JSCValue* ArgumentAt(GPtrArray* args, guint index) { return static_cast<JSCValue*>(args->pdata[index]); }
// UTF-8 text of a JavaScript string value.
std::string StringOf(JSCValue* value);

}  // namespace client
