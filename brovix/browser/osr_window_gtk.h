#pragma once
// A browser drawn off-screen: the layer renders the page without a window
// and hands its frames to this object (the off-screen client handler's
// delegate), whose render handler paints them with OpenGL into a drawing
// area of the root window; the area's pointer, wheel, touch, keys and focus
// go to the page, touch only when the main context has touch events enabled,
// and a drag begun with Shift turns the picture instead of reaching the page.
// GTK's sizes and event points are logical pixels, as the page's; frames
// come in device pixels (the screen's scale factor), which the area's X
// window shows one to one. UI thread only.
#include <memory>
#include <string>

#include "brovix/browser/client_handler_osr.h"
#include "brovix/browser/geometry_util.h"
#include "brovix/browser/main_context.h"
#include "brovix/browser/osr_ax_tree.h"
#include "brovix/browser/osr_ime_handler_gtk.h"
#include "brovix/browser/osr_render_handler_gl.h"
#include "cef/cef_browser.h"
#include "cef/cef_ref.h"
#include "cef/cef_request_context.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _cairo cairo_t;

namespace client {

class OsrWindowGtk : public CefBaseRefCounted,
                     public ClientHandlerOsr::OsrDelegate,
                     private OsrImeHandlerGtk::Listener {
 public:
  using RectList = CefRenderHandler::RectList;
  class Delegate {
   public:
    // The drawing area that stands for the browser in its root window.
    virtual void OnOsrNativeWindowCreated(GtkWidget* widget) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  OsrWindowGtk(Delegate* delegate, const OsrRendererSettings& settings);

  // The drawing area goes into `parent`; the browser arrives through the
  // handler's OnAfterCreated.
  void CreateBrowser(GtkWidget* parent, const CefRect& rect, CefRefPtr<CefClient> handler,
                     const CefBrowserSettings& settings, CefRefPtr<CefRequestContext> request_context,
                     const std::string& startup_url);
  // For a browser made off-screen as a popup of another (the browser is
  // known already): its drawing area goes into `parent` at the rectangle's
  // size, and the page is painted there as in any off-screen window.
  void ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height);
  // The page is shown and takes the focus; hidden, it loses the focus and
  // makes no frames.
  void Show();
  void Hide();
  void SetBounds(int x, int y, size_t width, size_t height);
  void SetFocus();
  void SetDeviceScaleFactor(float device_scale_factor);
  // The owner is going: nothing more is reported to it, and the area goes.
  void Destroy();

  const OsrRendererSettings& settings() const { return settings_; }
  GtkWidget* area() const { return area_; }
  // Null until the first frame or the browser.
  const OsrRenderHandlerGl* render_handler() const { return render_handler_.get(); }
  // The input method's state; null without the area.
  const OsrImeHandlerGtk* ime_handler() const { return ime_handler_.get(); }
  // The page's accessibility tree; null until the page has sent one.
  const AxTreeModel* accessibility_tree() const { return accessibility_tree_.get(); }

  // ClientHandlerOsr::OsrDelegate
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int& screen_x, int& screen_y) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) override;
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty_rects,
               const void* buffer, int width, int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& custom_cursor_info) override;
  bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data, int allowed_ops, int x,
                     int y) override;
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser, int operation) override;
  void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                    const RectList& character_bounds) override;
  void UpdateAccessibilityTree(CefRefPtr<CefListValue> value) override;

 private:
  ~OsrWindowGtk() override;
  static int OnDraw(GtkWidget* widget, cairo_t* cr, OsrWindowGtk* self);
  static int OnInput(GtkWidget* widget, GdkEvent* event, OsrWindowGtk* self);
  static void OnAreaAllocate(GtkWidget* widget, void* allocation, OsrWindowGtk* self);
  static void OnAreaDestroy(GtkWidget* widget, OsrWindowGtk* self);
  static int OnFocusChange(GtkWidget* widget, GdkEvent* event, OsrWindowGtk* self);
  // OsrImeHandlerGtk::Listener: the input method's composition to the page.
  void OnImeCommit(const std::string& text) override;
  void OnImeCompositionChanged() override;
  void OnImeCompositionEnded() override;
  void CancelComposition();
  // Makes the drawing area in `parent`, of the rectangle's size.
  void CreateArea(GtkWidget* parent, const CefRect& rect);
  GtkWidget* View() const;
  // A drag begun with Shift turns the picture: its press, moves and
  // release go to the painter's spin, none to the page. True when the
  // event was taken.
  bool Rotate(GdkEvent* event);
  // Moves a pointer event over the popup widget to where the page put the
  // widget; false when the event goes nowhere.
  bool ToPopupWidget(GdkEvent* event);
  void EnsureRenderHandler();
  float Scale() const { return device_scale_factor_ > 0 ? device_scale_factor_ : 1.0f; }

  Delegate* delegate_;
  const OsrRendererSettings settings_;
  GtkWidget* area_ = nullptr;                           // shows the picture
  std::unique_ptr<OsrRenderHandlerGl> render_handler_;  // paints the frames into the area
  std::unique_ptr<OsrImeHandlerGtk> ime_handler_;       // the area's input method
  std::unique_ptr<AxTreeModel> accessibility_tree_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<ClientHandlerOsr> handler_;   // forwards the layer's callbacks here
  int area_width_ = 1, area_height_ = 1;  // the area's size, device pixels of the page
  float device_scale_factor_ = 1.0f;
  bool hidden_ = false;
  bool touch_enabled_ = false;                    // the main context's touch switch, read at creation
  bool last_mouse_down_on_view_ = false;          // the last press was not over the popup widget
  bool rotating_ = false;                         // a Shift-drag is turning the picture
  double last_rotate_x_ = 0, last_rotate_y_ = 0;  // its last point, device pixels
};

}  // namespace client
