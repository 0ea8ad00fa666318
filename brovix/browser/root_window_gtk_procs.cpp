// The root window's commands, its find and About dialogs, the page's
// draggable areas, and what a display or scale change does.
#include <gtk/gtk.h>

#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_gtk.h"
#include "brovix/browser/util_gtk.h"
#include "core/Sysinfo.h"
#include "receiver/RemoteControlApi.h"

namespace client {
namespace {

// The find dialog's text holds at most this many characters.
constexpr int kMaxFindLength = 79;
// A positive response id for the Find Next button; GTK's predefined responses are negative, so it
// cannot clash with GTK_RESPONSE_CANCEL or the response sent when the dialog is closed.
constexpr int kFindNextResponse = 1;

}  // namespace

const char RootWindowGtk::kResetWindowScript[] = "app.sendMessage('main', ['{\"id\": \"resetWindow\"}']);";

// Test ids form an inclusive range, 32700 to 32717, checked before the switch. Such ids and every
// known id return true even when there is no delegate or no browser to act on. Only unknown ids
// return false, so a caller can handle them itself.
bool RootWindowGtk::OnCommand(int id) {
  if (id >= ID_TESTS_FIRST && id <= ID_TESTS_LAST) {
    if (delegate_) delegate_->OnTest(this, id);
    return true;
  }
  CefRefPtr<CefBrowser> browser = GetBrowser();
  switch (id) {
    case IDM_ABOUT:
      OnAbout();
      return true;
    case IDM_EXIT:
      if (delegate_) delegate_->OnExit(this);
      return true;
    case ID_FIND:
      OnFind();
      return true;
    case IDC_NAV_BACK:
      if (browser) browser->GoBack();
      return true;
    case IDC_NAV_FORWARD:
      if (browser) browser->GoForward();
      return true;
    case IDC_NAV_RELOAD:
      if (browser) browser->Reload();
      return true;
    case IDC_NAV_STOP:
      if (browser) browser->StopLoad();
      return true;
    default:
      return false;
  }
}

// Only one find dialog exists at a time: a second call raises it. The dialog is modeless and is
// registered with the main message loop as its current modeless dialog; OnFindDestroy unregisters
// it and clears the pointers.
void RootWindowGtk::OnFind() {
  if (find_dialog_) {
    gtk_window_present(GTK_WINDOW(find_dialog_));
    return;
  }
  if (!window_) return;
  find_dialog_ = gtk_dialog_new_with_buttons("Find", GTK_WINDOW(window_), GTK_DIALOG_DESTROY_WITH_PARENT, "_Find Next",
                                             kFindNextResponse, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  // With activates_default on the entry, Enter in the text field sends this default response,
  // which acts as Find Next.
  gtk_dialog_set_default_response(GTK_DIALOG(find_dialog_), kFindNextResponse);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(find_dialog_));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new_with_mnemonic("Fi_nd what:"), FALSE, FALSE, 0);
  find_entry_ = gtk_entry_new();
  gtk_widget_set_name(find_entry_, "find-text");
  gtk_entry_set_max_length(GTK_ENTRY(find_entry_), kMaxFindLength);
  gtk_entry_set_activates_default(GTK_ENTRY(find_entry_), TRUE);
  gtk_box_pack_start(GTK_BOX(row), find_entry_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 6);
  GtkWidget* options = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  find_match_case_ = gtk_check_button_new_with_mnemonic("Match _case");
  gtk_widget_set_name(find_match_case_, "find-match-case");
  GtkWidget* up = gtk_radio_button_new_with_mnemonic(nullptr, "_Up");
  find_down_ = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(up), "_Down");
  gtk_widget_set_name(find_down_, "find-down");
  // Down is selected first, so the first search runs forward, because OnFindNext reads
  // `find_down_` as the direction.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_down_), TRUE);
  gtk_box_pack_start(GTK_BOX(options), find_match_case_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(options), find_down_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(options), up, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), options, FALSE, FALSE, 6);
  // OnFindDestroy clears `find_dialog_`; without it a later OnFind would present a destroyed
  // widget instead of building a new dialog.
  g_signal_connect(find_dialog_, "response", G_CALLBACK(OnFindResponse), this);
  g_signal_connect(find_dialog_, "destroy", G_CALLBACK(OnFindDestroy), this);
  gtk_widget_show_all(find_dialog_);
  if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->SetCurrentModelessDialog(find_dialog_);
}

// The options are read again on every press. `find_next_` is false for the first search of a text
// and true for later ones. Example: "abc" differs from the last text "", so the earlier search is
// stopped and Find runs with find_next false; pressing again with "abc" runs Find with find_next
// true. Changing only the direction does not restart the search.
void RootWindowGtk::OnFindNext() {
  CefRefPtr<CefBrowser> browser = GetBrowser();
  if (!browser || !find_entry_) return;
  const bool match_case = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(find_match_case_));
  const bool forward = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(find_down_));
  const std::string find_what = gtk_entry_get_text(GTK_ENTRY(find_entry_));
  if (match_case != find_match_case_last_ || find_what != find_what_last_) {
    // Another text or case rule starts a new search.
    if (!find_what.empty()) {
      browser->GetHost()->StopFinding(true);
      find_next_ = false;
    }
    find_match_case_last_ = match_case;
    find_what_last_ = find_what;
  }
  browser->GetHost()->Find(find_what, forward, match_case, find_next_);
  find_next_ = true;
}

// Clearing the remembered text makes the next non-empty search, even of the same text, count as a
// new one. The remembered case rule is kept.
void RootWindowGtk::OnFindClosed() {
  if (CefRefPtr<CefBrowser> browser = GetBrowser()) browser->GetHost()->StopFinding(true);
  find_what_last_.clear();
  find_next_ = false;
}

// `keep` holds a reference to the window while the handler runs. Any response other than Find
// Next, such as Cancel or the close button, destroys the dialog, which leads to OnFindDestroy.
void RootWindowGtk::OnFindResponse(GtkWidget* dialog, int response, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  if (response == kFindNextResponse)
    self->OnFindNext();
  else
    gtk_widget_destroy(dialog);
}

void RootWindowGtk::OnFindDestroy(GtkWidget*, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  if (MainMessageLoop* loop = MainMessageLoop::Get()) loop->SetCurrentModelessDialog(nullptr);
  // This also runs when the parent frame is destroyed, because the dialog was made with
  // GTK_DIALOG_DESTROY_WITH_PARENT.
  self->find_dialog_ = self->find_entry_ = self->find_match_case_ = self->find_down_ = nullptr;
  self->OnFindClosed();
}

// The dialog is modal, and gtk_dialog_run blocks in a nested main loop until some response
// arrives. The dialog is then destroyed at once.
void RootWindowGtk::OnAbout() {
  if (!window_) return;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "About", GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      "_OK", GTK_RESPONSE_OK, nullptr);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_icon_name("dialog-information", GTK_ICON_SIZE_DIALOG), FALSE,
                     FALSE, 0);
  const std::string version = "Tovana, Version " + SysInfo::GetFileVersion();
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(version.c_str()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), row, TRUE, TRUE, 12);
  gtk_widget_show_all(dialog);
  // OK, Cancel (Escape) and the close button all end it.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// The script runs in the main frame, with the frame's own URL as its source and 0 as its line.
// Without a browser nothing is sent.
void RootWindowGtk::SendResetScript() {
  if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    frame->ExecuteJavaScript(kResetWindowScript, frame->GetURL(), 0);
  }
}

void RootWindowGtk::OnDisplayChanged() {
  if (!window_) return;
  // The frame comes back as a plain window of fixed size at the top, and
  // the page lays itself out for the new display.
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_deiconify(window);
  gtk_window_unmaximize(window);
  gtk_window_set_resizable(window, FALSE);
  // Only a visible frame is presented, so a hidden frame stays hidden.
  if (gtk_widget_get_visible(window_)) gtk_window_present(window);
  SendResetScript();
}

void RootWindowGtk::OnScaleChanged() {
  if (!window_) return;
  // GTK gives an integer scale factor, so a scale of 2 becomes 2.0f and fractional scales are not
  // seen here.
  const float scale = static_cast<float>(gtk_widget_get_scale_factor(window_));
  // The control engine's worker reads the scale; it keeps it atomically.
  RemoteControlApi::SetDpiScale(scale);
  // Only a windowless browser is given the new scale here.
  if (browser_window_ && with_osr_) browser_window_->SetDeviceScaleFactor(scale);
  SendResetScript();
}

// Signal trampoline: it holds a reference to the window while the handler runs.
void RootWindowGtk::OnScaleFactorNotify(GtkWidget*, GParamSpec*, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  self->OnScaleChanged();
}

void RootWindowGtk::OnMonitorsChanged(GdkScreen*, RootWindowGtk* self) {
  CefRefPtr<RootWindowGtk> keep(self);
  self->OnDisplayChanged();
}

// The regions apply in order: draggable ones are added and the others are cut out. Example:
// draggable (0,0,800,40) followed by non-draggable (700,0,100,40) leaves dragging only for x below
// 700. An empty list leaves an empty region and removes the press handler.
void RootWindowGtk::OnSetDraggableRegions(const std::vector<CefDraggableRegion>& regions) {
  cairo_region_destroy(draggable_region_);
  draggable_region_ = cairo_region_create();
  for (const CefDraggableRegion& region : regions) {
    const cairo_rectangle_int_t rect{region.bounds.x, region.bounds.y, region.bounds.width, region.bounds.height};
    if (region.draggable)
      cairo_region_union_rectangle(draggable_region_, &rect);
    else
      cairo_region_subtract_rectangle(draggable_region_, &rect);
  }
  draggable_handler_wanted_ = !regions.empty();
  SetDraggableHandler(draggable_handler_wanted_);
}

// At most one press handler exists, and it sits on the browser window's current widget. If the
// target widget is unchanged this does nothing; otherwise the old handler is disconnected first.
// When `on` is false or there is no browser window, the handler is only removed.
void RootWindowGtk::SetDraggableHandler(bool on) {
  GtkWidget* view = on && browser_window_ ? browser_window_->GetWindowHandle() : nullptr;
  if (view == drag_view_) return;
  if (drag_view_ && drag_handler_id_) g_signal_handler_disconnect(drag_view_, drag_handler_id_);
  drag_view_ = view;
  drag_handler_id_ = view ? g_signal_connect(view, "button-press-event", G_CALLBACK(OnBrowserButtonPress), this) : 0;
}

// The coordinates are relative to the browser widget and are cut to whole pixels. Double and
// triple clicks have other event types and pass through. Returning TRUE keeps the press from
// reaching the page.
gboolean RootWindowGtk::OnBrowserButtonPress(GtkWidget*, GdkEventButton* event, RootWindowGtk* self) {
  // A press with the first button inside a draggable area of the page moves
  // the frame instead of reaching the page.
  if (!self->window_ || event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
  if (!cairo_region_contains_point(self->draggable_region_, static_cast<int>(event->x), static_cast<int>(event->y)))
    return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<int>(event->button),
                             static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->time);
  return TRUE;
}

}  // namespace client
