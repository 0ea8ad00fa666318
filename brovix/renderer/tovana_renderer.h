#pragma once
// The page bridge proper: the page object `app` in every document, and the
// table of page callbacks through which the program talks back.
//
// `app` has four functions: sendMessage(name, arguments),
// setMessageCallback(name, callback), removeMessageCallback(name) and
// urlDivertCallback(url). Wrong arguments throw "Invalid method arguments".
// Pages of the program's own origins may use all four; in any other page
// only the main frame's sendMessage with a name the program opened to every
// page (the host-control dialogs' "HostControl") reaches the program, and
// every other call throws "Not allowed for this page".
#include <map>
#include <string>
#include <utility>

#include "brovix/renderer/client_app_renderer.h"

namespace client {
namespace tovana_renderer {

inline constexpr char kInvalidArguments[] = "Invalid method arguments";
inline constexpr char kNotAllowed[] = "Not allowed for this page";

// A JavaScript array as a message argument list ("av", floating): arrays
// become nested lists, strings strings, booleans bools, numbers of 32-bit
// integer value integers, other numbers doubles; anything else (objects,
// functions, null, undefined) leaves a null slot.
GVariant* CopyV8ArrayToList(JSCValue* array);
// A message argument list as a new JavaScript array of `js`: bools, integers,
// doubles and strings as such, nested lists as arrays, any other kind
// (null, binary, dictionary) as null.
JSCValue* CopyListToV8Array(JSCContext* js, GVariant* list);

class ClientRenderDelegate : public ClientAppRenderer::Delegate {
 public:
  ClientRenderDelegate() = default;
  ~ClientRenderDelegate() override;

  void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> app) override;
  void OnContextCreated(CefRefPtr<ClientAppRenderer> app, WebKitWebPage* page, WebKitFrame* frame,
                        CefRefPtr<ScriptContext> context) override;
  void OnContextReleased(CefRefPtr<ClientAppRenderer> app, CefRefPtr<ScriptContext> context) override;
  bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> app, WebKitWebPage* page,
                                WebKitUserMessage* message) override;

  // Adds (name, page) -> (context, function) unless the key is there already.
  void SetMessageCallback(const std::string& name, guint64 page_id, CefRefPtr<ScriptContext> context,
                          JSCValue* function);
  // True when an entry was removed.
  bool RemoveMessageCallback(const std::string& name, guint64 page_id);

 private:
  struct Callback {
    CefRefPtr<ScriptContext> context;
    JSCValue* function;
  };
  // Keyed by (message name, page id), of every page and frame of the process.
  std::map<std::pair<std::string, guint64>, Callback> callback_map_;
};

// The native side of the four functions.
class ClientAppExtensionHandler : public CefBaseRefCounted {
 public:
  ClientAppExtensionHandler(CefRefPtr<ClientRenderDelegate> delegate, CefRefPtr<ClientAppRenderer> app)
      : delegate_(delegate), app_(app) {}
  // The result of the native function `name`, or null with an exception set.
  JSCValue* Execute(const std::string& name, const CefRefPtr<ScriptContext>& context, GPtrArray* args);

 private:
  CefRefPtr<ClientRenderDelegate> delegate_;
  CefRefPtr<ClientAppRenderer> app_;
};

void CreateDelegates(ClientAppRenderer::DelegateSet& delegates);

}  // namespace tovana_renderer
}  // namespace client
