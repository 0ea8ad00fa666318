/*
 * Forwards each off-screen render, popup, cursor, drag, IME and accessibility callback to the
 * off-screen window's delegate, and lets the two lifecycle callbacks reach both the delegate and
 * the base handler. Every forwarder checks osr_delegate_ first, so once DetachOsrDelegate has
 * cleared it these callbacks do nothing or report false.
 */
#include "brovix/browser/client_handler_osr.h"

#include "cef/cef_task.h"

namespace client {

// Clearing is moved onto the UI thread so it cannot land in the middle of a forwarded callback
// there. The self reference keeps this handler alive until the posted task runs. If posting fails,
// the pointer is cleared right here on the calling thread instead.
void ClientHandlerOsr::DetachOsrDelegate() {
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<ClientHandlerOsr> self(this);
    if (CefPostTask(TID_UI, CefCreateClosureTask([self] { self->DetachOsrDelegate(); }))) return;
  }
  osr_delegate_ = nullptr;
}

void ClientHandlerOsr::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  // The window learns its browser before the browser window is told.
  if (osr_delegate_) osr_delegate_->OnAfterCreated(browser);
  ClientHandler::OnAfterCreated(browser);
}

// On close the window hears first too, then the base handler does its own close handling.
void ClientHandlerOsr::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  if (osr_delegate_) osr_delegate_->OnBeforeClose(browser);
  ClientHandler::OnBeforeClose(browser);
}

bool ClientHandlerOsr::GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  // Without a delegate this reports false and leaves rect as the caller passed it.
  return osr_delegate_ && osr_delegate_->GetRootScreenRect(browser, rect);
}

// With a delegate the window fills rect. Otherwise only the size is set, to 1 by 1, and x and y
// keep whatever the caller passed in.
void ClientHandlerOsr::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  if (osr_delegate_) {
    osr_delegate_->GetViewRect(browser, rect);
    return;
  }
  // The view is never empty.
  rect.width = 1;
  rect.height = 1;
}

bool ClientHandlerOsr::GetScreenPoint(CefRefPtr<CefBrowser> browser, int view_x, int view_y, int& screen_x,
                                      int& screen_y) {
  // The same pattern applies here: false when there is no window to map view coordinates to the
  // screen.
  return osr_delegate_ && osr_delegate_->GetScreenPoint(browser, view_x, view_y, screen_x, screen_y);
}

bool ClientHandlerOsr::GetScreenInfo(CefRefPtr<CefBrowser> browser, CefScreenInfo& screen_info) {
  return osr_delegate_ && osr_delegate_->GetScreenInfo(browser, screen_info);
}

void ClientHandlerOsr::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  if (osr_delegate_) osr_delegate_->OnPopupShow(browser, show);
}

void ClientHandlerOsr::OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) {
  if (osr_delegate_) osr_delegate_->OnPopupSize(browser, rect);
}

void ClientHandlerOsr::OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                               const RectList& dirty_rects, const void* buffer, int width, int height) {
  if (osr_delegate_) osr_delegate_->OnPaint(browser, type, dirty_rects, buffer, width, height);
}

void ClientHandlerOsr::OnAcceleratedPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type,
                                          const RectList& dirty_rects, void* share_handle) {
  if (osr_delegate_) osr_delegate_->OnAcceleratedPaint(browser, type, dirty_rects, share_handle);
}

void ClientHandlerOsr::OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor, cef_cursor_type_t type,
                                      const CefCursorInfo& custom_cursor_info) {
  if (osr_delegate_) osr_delegate_->OnCursorChange(browser, cursor, type, custom_cursor_info);
}

bool ClientHandlerOsr::StartDragging(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> drag_data, int allowed_ops,
                                     int x, int y) {
  // Without a delegate this reports false, so no drag is started by the window.
  return osr_delegate_ && osr_delegate_->StartDragging(browser, drag_data, allowed_ops, x, y);
}

void ClientHandlerOsr::UpdateDragCursor(CefRefPtr<CefBrowser> browser, int operation) {
  if (osr_delegate_) osr_delegate_->UpdateDragCursor(browser, operation);
}

void ClientHandlerOsr::OnImeCompositionRangeChanged(CefRefPtr<CefBrowser> browser, const CefRange& selection_range,
                                                    const RectList& character_bounds) {
  if (osr_delegate_) osr_delegate_->OnImeCompositionRangeChanged(browser, selection_range, character_bounds);
}

void ClientHandlerOsr::OnAccessibilityTreeChange(CefRefPtr<CefListValue> value) {
  // Tree changes reach the delegate under a different method name. Location changes are dropped in
  // the header.
  if (osr_delegate_) osr_delegate_->UpdateAccessibilityTree(value);
}

}  // namespace client
