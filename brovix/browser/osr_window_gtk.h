#pragma once
// A browser drawn off-screen: its widget lives in a GTK off-screen window,
// and a drawing area in the root window shows what it paints and hands it
// the pointer and keys. UI thread only.
#include <string>

#include "brovix/browser/geometry_util.h"
#include "brovix/browser/main_context.h"
#include "cef/cef_browser.h"
#include "cef/cef_ref.h"
#include "cef/cef_request_context.h"

typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;
typedef struct _cairo cairo_t;

namespace client {

class OsrWindowGtk : public CefBaseRefCounted {
 public:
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
  // Moves the drawing area into `parent`.
  void ShowPopup(GtkWidget* parent, int x, int y, size_t width, size_t height);
  void Show();
  void Hide();
  void SetBounds(int x, int y, size_t width, size_t height);
  void SetFocus();
  void SetDeviceScaleFactor(float device_scale_factor);
  // The owner is going: nothing more is reported to it, and the windows go.
  void Destroy();

  const OsrRendererSettings& settings() const { return settings_; }
  GtkWidget* area() const { return area_; }

 private:
  ~OsrWindowGtk() override;
  static int OnDraw(GtkWidget* widget, cairo_t* cr, OsrWindowGtk* self);
  static int OnDamage(GtkWidget* widget, GdkEvent* event, OsrWindowGtk* self);
  static int OnInput(GtkWidget* widget, GdkEvent* event, OsrWindowGtk* self);
  static void OnAreaAllocate(GtkWidget* widget, void* allocation, OsrWindowGtk* self);
  static void OnAreaDestroy(GtkWidget* widget, OsrWindowGtk* self);
  GtkWidget* View() const;

  Delegate* delegate_;
  const OsrRendererSettings settings_;
  GtkWidget* offscreen_ = nullptr;  // holds the browser's widget
  GtkWidget* area_ = nullptr;       // shows it
  float device_scale_factor_ = 1.0f;
};

}  // namespace client
