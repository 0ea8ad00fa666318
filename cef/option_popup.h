#pragma once
// The open list of a page's <select> in a browser rendered off-screen.
// WebKit would pop up a GTK menu of its own, which an off-screen view
// cannot show: the list is taken over and drawn here as the page's popup
// widget. The render handler hears OnPopupShow, OnPopupSize (the list's
// rectangle in view coordinates, below the element, or above it when only
// there is room) and OnPaint with PET_POPUP (the list's pixels, device
// pixels, BGRA). Pointer and keys that reach the view while the list is
// open choose from it: a click on an item, or the arrows then Return;
// Escape, or a click outside, closes it unchanged. Points arrive in the
// coordinates of the rectangle the handler was told, whatever the handler
// did to fit it on its screen. UI thread only.
#include <string>
#include <vector>

#include "cef/cef_browser.h"
#include "cef/cef_client.h"

typedef struct _WebKitOptionMenu WebKitOptionMenu;
typedef struct _WebKitWebView WebKitWebView;
typedef union _GdkEvent GdkEvent;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GdkEventScroll GdkEventScroll;
typedef struct _cairo_rectangle_int cairo_rectangle_int_t;

namespace cef_internal {

class OptionPopup {
 public:
  // `browser` outlives the popup; `view` is WebKit's view widget.
  OptionPopup(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, GtkWidget* view);
  ~OptionPopup();
  OptionPopup(const OptionPopup&) = delete;
  OptionPopup& operator=(const OptionPopup&) = delete;

  bool is_open() const { return menu_ != nullptr; }
  // The list's pixels go to the handler again (Invalidate with PET_POPUP).
  void Paint();
  // The list closes with the element's value unchanged.
  void Cancel();

 private:
  struct Item {
    std::string label;
    bool enabled = true;
    bool group_label = false;  // an <optgroup>'s heading: shown, never chosen
    bool group_child = false;  // an option inside an <optgroup>: indented
    bool Choosable() const { return enabled && !group_label; }
  };

  static int OnShow(WebKitWebView* view, WebKitOptionMenu* menu, GdkEvent* event, cairo_rectangle_int_t* element,
                    OptionPopup* self);
  static void OnMenuClose(WebKitOptionMenu* menu, OptionPopup* self);
  static int OnButton(GtkWidget* view, GdkEventButton* event, OptionPopup* self);
  static int OnMotion(GtkWidget* view, GdkEventMotion* event, OptionPopup* self);
  static int OnScroll(GtkWidget* view, GdkEventScroll* event, OptionPopup* self);
  static int OnKey(GtkWidget* view, GdkEventKey* event, OptionPopup* self);

  // `element`: the <select>'s rectangle in the view.
  void Open(WebKitOptionMenu* menu, const CefRect& element);
  void Closed();
  bool Contains(double x, double y) const;
  // The item under the view point (x, y), -1 when none.
  int ItemAt(double x, double y) const;
  // The next choosable item from `from` in direction `step`, `from` when none.
  int NextChoosable(int from, int step) const;
  void Highlight(int index);
  void ScrollTo(int top);
  void Choose(int index);
  int VisibleRows() const;

  CefBrowser* browser_;
  CefRefPtr<CefRenderHandler> handler_;
  GtkWidget* view_;
  WebKitOptionMenu* menu_ = nullptr;  // referenced while open
  std::vector<Item> items_;
  int selected_ = -1;     // the element's item when the list opened
  int highlighted_ = -1;  // the item the pointer or the arrows are on
  int top_ = 0;           // the first item shown
  bool pressed_inside_ = false;
  int row_height_ = 1;
  CefRect rect_;  // logical view pixels, as the handler was told
};

}  // namespace cef_internal
