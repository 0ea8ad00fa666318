#pragma once
// Drag and drop between WebKit's view and the rest of the desktop, as the
// client's handlers see it. UI thread only.
//
// DropGate: a drag from elsewhere that enters the view is held back from the
// page until the client has seen what it carries (OnDragEnter); a drag the
// client refuses never reaches the page, nor does its drop.
//
// DragStartGate: a drag the page starts in a view drawn off-screen goes to
// the render handler (StartDragging) with what it carries and the
// operations the page allows; a drag the handler does not take is
// cancelled, and the page hears that its drag ended.
#include <functional>
#include <string>

#include "cef/cef_client.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace cef_internal {

// The framework's operation bits of GDK's drag actions.
int DragOperationsOf(int gdk_actions);

class DropGate {
 public:
  // `ask` answers true to refuse a drag.
  using Ask = std::function<bool(CefRefPtr<CefDragData> data, int allowed_ops)>;
  DropGate(GtkWidget* view, Ask ask);
  ~DropGate();
  DropGate(const DropGate&) = delete;
  DropGate& operator=(const DropGate&) = delete;

 private:
  enum class State { kAsking, kAllowed, kRefused };
  static int OnMotion(GtkWidget* view, GdkDragContext* context, int x, int y, unsigned time, DropGate* self);
  static void OnLeave(GtkWidget* view, GdkDragContext* context, unsigned time, DropGate* self);
  static int OnDrop(GtkWidget* view, GdkDragContext* context, int x, int y, unsigned time, DropGate* self);
  static void OnData(GtkWidget* view, GdkDragContext* context, int x, int y, GtkSelectionData* data, unsigned info,
                     unsigned time, DropGate* self);
  bool Ours(GdkDragContext* context) const { return context == context_; }
  void Begin(GdkDragContext* context, unsigned time);
  void Decide();
  void Forget();

  GtkWidget* view_;
  Ask ask_;
  GdkDragContext* context_ = nullptr;  // the drag last seen, held
  State state_ = State::kAsking;
  bool left_ = false;  // the drag left the view (or is about to drop)
  int pending_ = 0;    // data still to come while asking
  int last_x_ = 0, last_y_ = 0;
  unsigned last_time_ = 0;
  CefRefPtr<CefDragData> data_;
};

class DragStartGate {
 public:
  // `start` answers true when the client takes the drag.
  using Start = std::function<bool(CefRefPtr<CefDragData> data, int allowed_ops, int x, int y)>;
  DragStartGate(WebKitWebView* view, Start start);
  ~DragStartGate();
  DragStartGate(const DragStartGate&) = delete;
  DragStartGate& operator=(const DragStartGate&) = delete;

 private:
  struct Offer;
  static void OnBegin(GtkWidget* view, GdkDragContext* context, DragStartGate* self);
  static void OnAccount(GObject* view, GAsyncResult* result, void* offer);

  WebKitWebView* view_;
  Start start_;
  int press_x_ = 0, press_y_ = 0;
  Offer* offer_ = nullptr;  // the drag whose account is being read
};

}  // namespace cef_internal
