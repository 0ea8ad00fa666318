#include "cef/drag_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "cef/cef_internal.h"

namespace cef_internal {
namespace {

std::string AtomName(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The page's own account of its drag, kept in a script world of the
// layer's that the page cannot see: what the drag carries as the page set
// it, and the operations it allows ("effectAllowed"), as they stood once
// the page's dragstart handlers had run (or, when the page kept the event
// from the window, what the drag began on). A link or image the page set
// no data for goes by its address, as WebKit drags it; a drag with nothing
// else is one of the selection, and carries its text. Read once a drag.
constexpr char kDragWorld[] = "cef-drag";
constexpr char kDragRecorder[] = R"((() => {
  const note = (event, settled) => {
    const data = event.dataTransfer;
    const element = event.target.nodeType === Node.ELEMENT_NODE ? event.target : event.target.parentElement;
    const link = element ? element.closest('a[href]') : null;
    const image = element instanceof HTMLImageElement ? element : null;
    const given = settled ? data.getData('text/uri-list').split('\n').find(line => line && line[0] != '#') : '';
    window.cefDragStart = {
      effect: settled ? data.effectAllowed : 'uninitialized',
      text: settled ? data.getData('text/plain') : '',
      html: settled ? data.getData('text/html') : '',
      url: given || (link ? link.href : image ? image.currentSrc : ''),
      title: link ? (link.title || link.textContent.trim()) : image ? image.alt : '',
      selection: String(getSelection()),
    };
  };
  addEventListener('dragstart', event => note(event, false), true);
  addEventListener('dragstart', event => note(event, true));
})();)";
constexpr char kTakeDragAccount[] =
    "(() => { const account = window.cefDragStart || null; "
    "window.cefDragStart = null; return account; })()";

bool IsTextTarget(GdkAtom atom) { return gtk_targets_include_text(&atom, 1); }

// The kinds of data worth reading from a drag: its links and files, its
// markup and (once) its text.
bool Wanted(GdkAtom atom, bool* text_taken) {
  const std::string name = AtomName(atom);
  if (name == "text/uri-list" || name == "_NETSCAPE_URL" || name == "text/html") return true;
  if (*text_taken || !IsTextTarget(atom)) return false;
  *text_taken = true;
  return true;
}

// Adds what one answer of the drag's source carries to `data`.
void Collect(GtkSelectionData* selection, CefDragData& data) {
  const gint length = gtk_selection_data_get_length(selection);
  if (length < 0) return;
  const std::string type = AtomName(gtk_selection_data_get_target(selection));
  const char* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
  if (type == "text/uri-list") {
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uri && *uri; ++uri) {
      // Local files go by their paths; the first other address is the link.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        data.AddFile(path);
        g_free(path);
      } else if (data.GetLinkURL().empty()) {
        data.SetLinkURL(*uri);
      }
    }
    g_strfreev(uris);
  } else if (type == "_NETSCAPE_URL") {
    // "address\ntitle"
    const std::string value(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0);
    const size_t end = value.find('\n');
    const std::string url = value.substr(0, end);
    if (!url.empty() && !g_str_has_prefix(url.c_str(), "file:") && data.GetLinkURL().empty()) data.SetLinkURL(url);
    if (end != std::string::npos) data.SetLinkTitle(value.substr(end + 1));
  } else if (type == "text/html") {
    data.SetFragmentHTML(std::string(bytes ? bytes : "", bytes ? static_cast<size_t>(length) : 0));
  } else if (guchar* text = gtk_selection_data_get_text(selection)) {
    data.SetFragmentText(reinterpret_cast<const char*>(text));
    g_free(text);
  }
}

}  // namespace

int DragOperationsOf(int gdk_actions) {
  int ops = DRAG_OPERATION_NONE;
  if (gdk_actions & GDK_ACTION_COPY) ops |= DRAG_OPERATION_COPY;
  if (gdk_actions & GDK_ACTION_LINK) ops |= DRAG_OPERATION_LINK;
  if (gdk_actions & GDK_ACTION_PRIVATE) ops |= DRAG_OPERATION_PRIVATE;
  if (gdk_actions & GDK_ACTION_MOVE) ops |= DRAG_OPERATION_MOVE;
  return ops;
}

// WebKit hears a drag through the view's drag signals, from handlers that
// run after the widget's own: the gate's handlers run before them and stop
// the signal while the page is to hear nothing.
DropGate::DropGate(GtkWidget* view, Ask ask) : view_(view), ask_(std::move(ask)) {
  g_signal_connect(view_, "drag-motion", G_CALLBACK(OnMotion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(OnLeave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(OnDrop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(OnData), this);
}

DropGate::~DropGate() {
  g_signal_handlers_disconnect_by_data(view_, this);
  Forget();
}

void DropGate::Forget() {
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  data_ = nullptr;
  pending_ = 0;
}

void DropGate::Begin(GdkDragContext* context, unsigned time) {
  Forget();
  context_ = GDK_DRAG_CONTEXT(g_object_ref(context));
  state_ = State::kAsking;
  left_ = false;
  data_ = CefDragData::Create();
  std::vector<GdkAtom> wanted;
  bool text_taken = false;
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next)
    if (Wanted(GDK_POINTER_TO_ATOM(it->data), &text_taken)) wanted.push_back(GDK_POINTER_TO_ATOM(it->data));
  // A source in this process answers at once, inside the request.
  pending_ = static_cast<int>(wanted.size());
  if (wanted.empty()) Decide();
  for (GdkAtom target : wanted) gtk_drag_get_data(view_, context, target, time);
}

int DropGate::OnMotion(GtkWidget*, GdkDragContext* context, int x, int y, unsigned time, DropGate* self) {
  self->last_x_ = x;
  self->last_y_ = y;
  self->last_time_ = time;
  // A new drag, or one back after leaving: the client is asked again.
  if (!self->Ours(context) || self->left_) self->Begin(context, time);
  if (self->Ours(context) && self->state_ == State::kAllowed) return FALSE;
  // Nothing may be dropped here until the client has answered.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

void DropGate::OnData(GtkWidget* view, GdkDragContext* context, int, int, GtkSelectionData* data, unsigned, unsigned,
                      DropGate* self) {
  if (!self->Ours(context) || self->state_ != State::kAsking || self->pending_ == 0) return;
  // The answer was the gate's own request: the page never asked for it.
  g_signal_stop_emission_by_name(view, "drag-data-received");
  Collect(data, *self->data_);
  if (--self->pending_ == 0) self->Decide();
}

void DropGate::Decide() {
  CefRefPtr<CefDragData> data = data_;
  const bool refused = ask_(data, DragOperationsOf(gdk_drag_context_get_actions(context_)));
  state_ = refused ? State::kRefused : State::kAllowed;
  if (refused || left_) return;
  // The page hears the drag from where it is now: its last move again.
  gboolean handled = FALSE;
  g_signal_emit_by_name(view_, "drag-motion", context_, last_x_, last_y_, last_time_, &handled);
}

void DropGate::OnLeave(GtkWidget* view, GdkDragContext* context, unsigned, DropGate* self) {
  if (!self->Ours(context)) return;
  // GTK leaves just before a drop too: the drag is forgotten only when it
  // comes back.
  self->left_ = true;
  if (self->state_ != State::kAllowed) g_signal_stop_emission_by_name(view, "drag-leave");
}

int DropGate::OnDrop(GtkWidget*, GdkDragContext* context, int, int, unsigned time, DropGate* self) {
  if (self->Ours(context) && self->state_ == State::kAllowed) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

namespace {

// The operations an "effectAllowed" value allows; the page's default
// allows them all.
int OperationsOfEffect(const std::string& effect) {
  static const struct {
    const char* name;
    int ops;
  } kEffects[] = {
      {"none", DRAG_OPERATION_NONE},
      {"copy", DRAG_OPERATION_COPY},
      {"link", DRAG_OPERATION_LINK},
      {"move", DRAG_OPERATION_MOVE},
      {"copyLink", DRAG_OPERATION_COPY | DRAG_OPERATION_LINK},
      {"copyMove", DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE},
      {"linkMove", DRAG_OPERATION_LINK | DRAG_OPERATION_MOVE},
  };
  for (const auto& e : kEffects)
    if (effect == e.name) return e.ops;
  return DRAG_OPERATION_COPY | DRAG_OPERATION_LINK | DRAG_OPERATION_MOVE;
}

std::string StringProperty(JSCValue* object, const char* name) {
  return TakeScriptString(jsc_value_object_get_property(object, name));
}

}  // namespace

// A drag on its way to the client: the page's account is being read.
struct DragStartGate::Offer {
  DragStartGate* gate;  // null once the gate is gone
  GdkDragContext* context;
  int x, y;  // where the button went down
};

DragStartGate::DragStartGate(WebKitWebView* view, Start start) : view_(view), start_(std::move(start)) {
  WebKitUserScript* recorder =
      webkit_user_script_new_for_world(kDragRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kDragWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), recorder);
  webkit_user_script_unref(recorder);
  g_signal_connect(view_, "drag-begin", G_CALLBACK(OnBegin), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, DragStartGate* self) {
                     self->press_x_ = static_cast<int>(event->x);
                     self->press_y_ = static_cast<int>(event->y);
                     return FALSE;
                   }),
                   this);
}

DragStartGate::~DragStartGate() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (offer_) offer_->gate = nullptr;
}

void DragStartGate::OnBegin(GtkWidget*, GdkDragContext* context, DragStartGate* self) {
  // The page's account comes back later; WebKit knows its drag as its own
  // only once this signal is over, so a refusal must come later anyway.
  if (self->offer_) self->offer_->gate = nullptr;
  self->offer_ = new Offer{self, GDK_DRAG_CONTEXT(g_object_ref(context)), self->press_x_, self->press_y_};
  webkit_web_view_evaluate_javascript(self->view_, kTakeDragAccount, -1, kDragWorld, nullptr, nullptr, OnAccount,
                                      self->offer_);
}

void DragStartGate::OnAccount(GObject* view, GAsyncResult* result, void* data) {
  std::unique_ptr<Offer> offer(static_cast<Offer*>(data));
  JSCValue* account = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  DragStartGate* self = offer->gate;
  if (self) self->offer_ = nullptr;
  CefRefPtr<CefDragData> drag = CefDragData::Create();
  int ops = OperationsOfEffect("uninitialized");
  if (account && jsc_value_is_object(account)) {
    ops = OperationsOfEffect(StringProperty(account, "effect"));
    drag->SetLinkURL(StringProperty(account, "url"));
    drag->SetLinkTitle(StringProperty(account, "title"));
    drag->SetFragmentText(StringProperty(account, "text"));
    drag->SetFragmentHTML(StringProperty(account, "html"));
    if (drag->GetLinkURL().empty() && drag->GetFragmentText().empty() && drag->GetFragmentHTML().empty())
      drag->SetFragmentText(StringProperty(account, "selection"));
  }
  if (account) g_object_unref(account);
  if (!self || !self->start_(drag, ops, offer->x, offer->y)) gtk_drag_cancel(offer->context);
  g_object_unref(offer->context);
}

}  // namespace cef_internal
