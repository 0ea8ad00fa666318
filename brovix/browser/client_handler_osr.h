/*
 * ClientHandlerOsr is a ClientHandler that also acts as CEF's render and accessibility handler for
 * its own browsers, returning itself from both getters. The window side implements the nested
 * OsrDelegate and hands it in at construction. The handler keeps only a raw pointer to it, which
 * DetachOsrDelegate later clears.
 */
#pragma once
// The client handler of browsers rendered off-screen: the layer's frames,
// popups, cursors, drags, IME ranges and accessibility trees go to the
// off-screen window through OsrDelegate, on the UI thread. Without a
// delegate (the window has gone) each falls back to a harmless default.
#include "brovix/browser/client_handler.h"

namespace client {

class ClientHandlerOsr : public ClientHandler, public CefAccessibilityHandler, public CefRenderHandler {
 public:
  // The interface the off-screen window implements. Each method mirrors the handler callback of
  // the same name, except UpdateAccessibilityTree, which receives whole-tree changes.
  class OsrDelegate {
   public:
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) = 0;
    virtual bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int& screen_x,
                                int& screen_y) = 0;
    virtual bool GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) = 0;
    virtual void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) = 0;
    virtual void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) = 0;
    virtual void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty_rects,
                         const void* buffer, int width, int height) = 0;
    // This is the only method with a body: it ignores shared-texture frames, so a window that
    // draws only from pixel buffers need not override it.
    virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser> /*browser*/, cef_paint_element_type_t /*type*/,
                                    const RectList& /*dirty_rects*/, void* /*share_handle*/) {}
    virtual void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                                const CefCursorInfo& custom_cursor_info) = 0;
    virtual bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data, int allowed_ops, int x,
                               int y) = 0;
    virtual void UpdateDragCursor(CefRefPtr<CefBrowser> browser, int operation) = 0;
    virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                              const RectList& character_bounds) = 0;
    virtual void UpdateAccessibilityTree(CefRefPtr<CefListValue> value) = 0;

   protected:
    // Protected so the handler cannot delete the window through this interface; the window keeps
    // control of its own lifetime.
    virtual ~OsrDelegate() = default;
  };

  // Passes true to the base where the windowed handler passes false. The delegate may be null,
  // which makes every render callback fall back from the start.
  ClientHandlerOsr(Delegate* delegate, OsrDelegate* osr_delegate, const std::string& startup_url)
      : ClientHandler(delegate, true, startup_url), osr_delegate_(osr_delegate) {}

  // Later render callbacks find no delegate; from any thread.
  void DetachOsrDelegate();

  // Returning this makes CEF send render and accessibility callbacks to this same object, so they
  // share osr_delegate_ with the lifecycle callbacks.
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefAccessibilityHandler> GetAccessibilityHandler() override { return this; }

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
  void OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty_rects,
                          void* share_handle) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                      const CefCursorInfo& custom_cursor_info) override;
  bool StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data, int allowed_ops, int x,
                     int y) override;
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser, int operation) override;
  void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                    const RectList& character_bounds) override;
  void OnAccessibilityTreeChange(CefRefPtr<CefListValue> value) override;
  // Location changes are dropped; only whole-tree changes reach the delegate.
  void OnAccessibilityLocationChange(CefRefPtr<CefListValue>) override {}

 private:
  // Not owned. It is null when none was given, or after DetachOsrDelegate has run.
  OsrDelegate* osr_delegate_;
};

}  // namespace client
