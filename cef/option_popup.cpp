/*
 * Takes over WebKit's option menu for a <select> and draws it as the render handler's popup. Open
 * copies the menu's items, measures them with Pango to size the rows and the list, places the list
 * below or above the element, tells the handler and paints. While a menu is held, the view's
 * pointer, scroll and key handlers move highlighted_ and top_, repaint, and end in Choose or
 * Cancel. Both close the WebKit menu, and Closed, reached directly or through the menu's close
 * signal, drops the reference and tells the handler the popup is hidden. Each Paint redraws the
 * whole list at the view's scale factor.
 */
#include "cef/option_popup.h"

#include <pango/pangocairo.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

namespace cef_internal {
namespace {

// The list's look, in logical pixels: a grey frame, white rows, the
// highlighted row in the accent colour; text in the page's default family
// at the size WebKit gives form controls.
constexpr int kBorder = 1;
constexpr int kPadX = 8, kPadY = 4;
// Extra left indent for options inside an <optgroup>, also counted when measuring the widest
// label.
constexpr int kGroupIndent = 12;
// An absolute size, in pixels rather than points.
constexpr int kFontPixels = 13;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kFrame{0.55, 0.55, 0.55}, kBackground{1, 1, 1}, kAccent{0.21, 0.52, 0.89};
constexpr Rgb kText{0.12, 0.12, 0.12}, kDisabledText{0.55, 0.55, 0.55}, kAccentText{1, 1, 1};

void SetSource(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// The family comes from the view's WebKit settings, and null or empty falls back to sans-serif;
// the caller frees the returned description.
PangoFontDescription* FontFor(GtkWidget* view, bool bold) {
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  const char* family = settings ? webkit_settings_get_default_font_family(settings) : nullptr;
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, family && *family ? family : "sans-serif");
  pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  return font;
}

}  // namespace

OptionPopup::OptionPopup(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, GtkWidget* view)
    : browser_(browser), handler_(handler), view_(view) {
  // Without a handler, or on a widget that is no WebKit view, nothing is connected and WebKit's
  // own menu is left to appear.
  if (!handler_ || !WEBKIT_IS_WEB_VIEW(view_)) return;
  // OnShow returns TRUE, which keeps WebKit from showing its own menu.
  g_signal_connect(view_, "show-option-menu", G_CALLBACK(OnShow), this);
  // Ahead of WebKit's own handlers (these signals run the class's last).
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnButton), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(OnButton), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(view_, "scroll-event", G_CALLBACK(OnScroll), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKey), this);
}

OptionPopup::~OptionPopup() {
  // Disconnects the view's handlers before any open menu is closed.
  g_signal_handlers_disconnect_by_data(view_, this);
  if (!menu_) return;
  // The browser is going: the page hears the list closed; the handler, nothing.
  g_signal_handlers_disconnect_by_data(menu_, this);
  webkit_option_menu_close(menu_);
  g_object_unref(menu_);
}

int OptionPopup::OnShow(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, cairo_rectangle_int_t* element,
                        OptionPopup* self) {
  // A missing element rectangle opens the list against an empty rectangle at the view's origin.
  self->Open(menu, element ? CefRect{element->x, element->y, element->width, element->height} : CefRect());
  return TRUE;
}

void OptionPopup::Open(WebKitOptionMenu* menu, const CefRect& element) {
  // A second menu while one is open: the first is cancelled, restoring its selection, before this
  // one's items replace it.
  if (menu_) Cancel();
  items_.clear();
  selected_ = -1;
  const unsigned count = webkit_option_menu_get_n_items(menu);
  for (unsigned i = 0; i < count; ++i) {
    WebKitOptionMenuItem* item = webkit_option_menu_get_item(menu, i);
    const char* label = webkit_option_menu_item_get_label(item);
    items_.push_back({label ? label : "", webkit_option_menu_item_is_enabled(item) != FALSE,
                      webkit_option_menu_item_is_group_label(item) != FALSE,
                      webkit_option_menu_item_is_group_child(item) != FALSE});
    // Only the first selected item counts; with none, selected_ stays -1 and nothing starts
    // highlighted.
    if (selected_ < 0 && webkit_option_menu_item_is_selected(item)) selected_ = static_cast<int>(i);
  }
  // Held until Closed; the close signal reaches Closed when WebKit ends the menu itself.
  menu_ = WEBKIT_OPTION_MENU(g_object_ref(menu));
  g_signal_connect(menu_, "close", G_CALLBACK(OnMenuClose), this);
  highlighted_ = selected_;
  pressed_inside_ = false;

  // Rows as tall as the font's line and the list as wide as its widest
  // label, never narrower than the element.
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  // A scratch surface used only so Pango can measure text.
  cairo_t* cr = cairo_create(scratch);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  int widest = 0, line = 0;
  // Two passes: ordinary items in the plain font, group headings in bold. Each pass also measures
  // "Xg", so a list of empty labels still gets a line height.
  for (bool bold : {false, true}) {
    PangoFontDescription* font = FontFor(view_, bold);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    for (const Item& item : items_) {
      if (item.group_label != bold) continue;
      int w = 0, h = 0;
      pango_layout_set_text(layout, item.label.c_str(), -1);
      pango_layout_get_pixel_size(layout, &w, &h);
      widest = std::max(widest, w + (item.group_child ? kGroupIndent : 0));
      line = std::max(line, h);
    }
    pango_layout_set_text(layout, "Xg", -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    line = std::max(line, h);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  // With a tallest line of 17 the rows are 17 + 2·4 = 25 high.
  row_height_ = std::max(line + 2 * kPadY, 1);

  // The screen the handler gives the page; the view when it gives none.
  CefScreenInfo screen;
  CefRect area;
  if (handler_->GetScreenInfo(browser_, screen) && !screen.available_rect.IsEmpty()) {
    area = screen.available_rect;
  } else {
    handler_->GetViewRect(browser_, area);
    // The view's rectangle, taken from its own origin.
    area.x = area.y = 0;
  }
  // With an area 100 high and rows 25 high, (100 − 2) / 25 = 3 rows fit; never fewer than 1.
  const int rows_fit = std::max((area.height - 2 * kBorder) / row_height_, 1);
  // All items up to that count; an empty menu still gets one row.
  const int rows = std::max(std::min(static_cast<int>(items_.size()), rows_fit), 1);
  rect_.x = element.x;
  // Never narrower than the element; otherwise the widest label plus padding and border.
  rect_.width = std::max(element.width, widest + 2 * kPadX + 2 * kBorder);
  rect_.height = rows * row_height_ + 2 * kBorder;
  // Below the element, or above it when only there is room (or more room).
  const int below = area.y + area.height - (element.y + element.height), above = element.y - area.y;
  // Element at y 500, 20 high, area 0 to 600, list 200 high: below is 80 and above is 500, so the
  // list goes above at y 300.
  rect_.y = rect_.height <= below || below >= above ? element.y + element.height : element.y - rect_.height;
  top_ = 0;
  // Scrolls so the selected item is the last visible row when it lies past the first page;
  // ScrollTo clamps, so -1 or an early item gives top 0.
  ScrollTo(selected_ - rows + 1);

  // Shown, then sized, then painted, in that order.
  handler_->OnPopupShow(browser_, true);
  handler_->OnPopupSize(browser_, rect_);
  Paint();
}

// Derived from rect_, so it is only meaningful once Open has sized the list.
int OptionPopup::VisibleRows() const { return std::max((rect_.height - 2 * kBorder) / row_height_, 1); }

void OptionPopup::ScrollTo(int top) {
  // With 10 items and 4 visible rows, top ranges from 0 to 6.
  const int last_top = std::max(static_cast<int>(items_.size()) - VisibleRows(), 0);
  top_ = std::clamp(top, 0, last_top);
}

void OptionPopup::Paint() {
  // Nothing is painted while closed or before a size is known.
  if (!menu_ || !handler_ || rect_.IsEmpty()) return;
  const int scale = std::max(gtk_widget_get_scale_factor(view_), 1);
  const int width = rect_.width * scale, height = rect_.height * scale;
  // A fresh buffer each time, destroyed right after OnPaint, so the pixels stay valid only during
  // that call.
  cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(pixels, scale, scale);
  cairo_t* cr = cairo_create(pixels);
  SetSource(cr, kFrame);
  // The frame colour fills everything; the background then drawn inside it leaves a kBorder-wide
  // frame.
  cairo_paint(cr);
  SetSource(cr, kBackground);
  cairo_rectangle(cr, kBorder, kBorder, rect_.width - 2 * kBorder, rect_.height - 2 * kBorder);
  cairo_fill(cr);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  const int rows = VisibleRows();
  for (int row = 0; row < rows && top_ + row < static_cast<int>(items_.size()); ++row) {
    const int index = top_ + row;
    const Item& item = items_[index];
    const int y = kBorder + row * row_height_;
    // Only a choosable item is ever lit, even when highlighted_ points elsewhere.
    const bool lit = index == highlighted_ && item.Choosable();
    if (lit) {
      SetSource(cr, kAccent);
      cairo_rectangle(cr, kBorder, y, rect_.width - 2 * kBorder, row_height_);
      cairo_fill(cr);
    }
    PangoFontDescription* font = FontFor(view_, item.group_label);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, item.label.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    SetSource(cr, lit ? kAccentText : item.enabled ? kText : kDisabledText);
    // Centred in the row: text 17 high in a row 25 high starts 4 below the row's top.
    cairo_move_to(cr, kBorder + kPadX + (item.group_child ? kGroupIndent : 0), y + (row_height_ - h) / 2);
    pango_cairo_show_layout(cr, layout);
  }
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_flush(pixels);
  // ARGB32 is stored native-endian: B, G, R, A on little-endian machines,
  // four bytes a pixel with no padding.
  handler_->OnPaint(browser_, PET_POPUP, {{0, 0, width, height}}, cairo_image_surface_get_data(pixels), width, height);
  cairo_surface_destroy(pixels);
}

void OptionPopup::Cancel() {
  if (!menu_) return;
  // An extra reference: closing may emit close and so run Closed, which drops menu_'s reference
  // while menu is still in use.
  WebKitOptionMenu* menu = WEBKIT_OPTION_MENU(g_object_ref(menu_));
  // Closing activates the item the element shows: the one it had.
  if (selected_ >= 0) webkit_option_menu_select_item(menu, selected_);
  webkit_option_menu_close(menu);
  // When the close signal already ran Closed, menu_ is null and this is skipped.
  if (menu_ == menu) Closed();
  g_object_unref(menu);
}

void OptionPopup::Choose(int index) {
  // Same pattern as Cancel: activate the item, close, then finish here if the signal did not.
  WebKitOptionMenu* menu = WEBKIT_OPTION_MENU(g_object_ref(menu_));
  webkit_option_menu_activate_item(menu, index);
  webkit_option_menu_close(menu);
  if (menu_ == menu) Closed();
  g_object_unref(menu);
}

void OptionPopup::OnMenuClose(WebKitOptionMenu*, OptionPopup* self) { self->Closed(); }

void OptionPopup::Closed() {
  // Reached from both the close signal and the callers, so a second call does nothing.
  if (!menu_) return;
  g_signal_handlers_disconnect_by_data(menu_, this);
  g_object_unref(menu_);
  menu_ = nullptr;
  items_.clear();
  highlighted_ = selected_ = -1;
  pressed_inside_ = false;
  if (handler_) handler_->OnPopupShow(browser_, false);
}

bool OptionPopup::Contains(double x, double y) const {
  // Half-open: a point on the right or bottom edge is outside.
  return x >= rect_.x && x < rect_.x + rect_.width && y >= rect_.y && y < rect_.y + rect_.height;
}

int OptionPopup::ItemAt(double x, double y) const {
  if (!Contains(x, y)) return -1;
  // rect_.y 100, rows 25, y 140: (140 − 100 − 1) / 25 = 1, the second visible row.
  const int row = static_cast<int>(y - rect_.y - kBorder) / row_height_;
  // The cast truncates toward zero, so a point in the top border would give row 0 without this
  // check.
  if (y - rect_.y < kBorder || row >= VisibleRows()) return -1;
  const int index = top_ + row;
  return index < static_cast<int>(items_.size()) ? index : -1;
}

int OptionPopup::NextChoosable(int from, int step) const {
  // Items (heading, disabled A, B), from -1, step 1: skips indices 0 and 1 and returns 2.
  for (int i = from + step; i >= 0 && i < static_cast<int>(items_.size()); i += step)
    if (items_[i].Choosable()) return i;
  return from;
}

void OptionPopup::Highlight(int index) {
  // -1 is ignored, and the same index causes no repaint.
  if (index == highlighted_ || index < 0) return;
  highlighted_ = index;
  if (index < top_) ScrollTo(index);
  // Scrolls just far enough to bring the item into view, above or below.
  if (index >= top_ + VisibleRows()) ScrollTo(index - VisibleRows() + 1);
  Paint();
}

int OptionPopup::OnButton(GtkWidget*, GdkEventButton* event, OptionPopup* self) {
  if (!self->menu_) return FALSE;
  const bool inside = self->Contains(event->x, event->y);
  if (event->type == GDK_BUTTON_PRESS) {
    // A press outside closes the list and goes no further, as a menu's does.
    if (!inside) {
      self->Cancel();
      return TRUE;
    }
    // Only a left press counts toward choosing on release.
    self->pressed_inside_ = event->button == 1;
    const int index = self->ItemAt(event->x, event->y);
    if (index >= 0 && self->items_[index].Choosable()) self->Highlight(index);
    return TRUE;
  }
  // Other button event types, such as double clicks, are consumed inside the list and passed on
  // outside it.
  if (event->type != GDK_BUTTON_RELEASE) return inside ? TRUE : FALSE;
  // Only a press inside chooses: the release of the click that opened the
  // list may land on it.
  const bool pressed_inside = std::exchange(self->pressed_inside_, false);
  // A release outside after a press inside is consumed; otherwise it goes to the page.
  if (!inside) return pressed_inside ? TRUE : FALSE;
  const int index = self->ItemAt(event->x, event->y);
  if (pressed_inside && event->button == 1 && index >= 0 && self->items_[index].Choosable()) self->Choose(index);
  return TRUE;
}

int OptionPopup::OnMotion(GtkWidget*, GdkEventMotion* event, OptionPopup* self) {
  // Motion outside the list goes on to the page.
  if (!self->menu_ || !self->Contains(event->x, event->y)) return FALSE;
  const int index = self->ItemAt(event->x, event->y);
  if (index >= 0 && self->items_[index].Choosable()) self->Highlight(index);
  return TRUE;
}

int OptionPopup::OnScroll(GtkWidget*, GdkEventScroll* event, OptionPopup* self) {
  if (!self->menu_ || !self->Contains(event->x, event->y)) return FALSE;
  int step = 0;
  if (event->direction == GDK_SCROLL_UP) step = -1;
  if (event->direction == GDK_SCROLL_DOWN) step = 1;
  // A smooth scroll counts only by the sign of delta_y, so every event moves one row.
  if (event->direction == GDK_SCROLL_SMOOTH) step = event->delta_y < 0 ? -1 : event->delta_y > 0 ? 1 : 0;
  const int top = self->top_;
  self->ScrollTo(top + step);
  // Repaints only when the list actually moved.
  if (self->top_ != top) self->Paint();
  return TRUE;
}

int OptionPopup::OnKey(GtkWidget*, GdkEventKey* event, OptionPopup* self) {
  if (!self->menu_) return FALSE;
  const int last = static_cast<int>(self->items_.size());
  int to = -1;
  switch (event->keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      // With nothing highlighted, Up starts from -1, the loop does not run, and -1 comes back, so
      // nothing moves.
      to = self->NextChoosable(self->highlighted_, -1);
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      to = self->NextChoosable(self->highlighted_, 1);
      break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
      to = self->NextChoosable(-1, 1);
      break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
      // End searches downward from one past the last item.
      to = self->NextChoosable(last, -1);
      break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
      // Chooses the highlighted item; with none, the list closes unchanged.
      if (self->highlighted_ >= 0 && self->items_[self->highlighted_].Choosable())
        self->Choose(self->highlighted_);
      else
        self->Cancel();
      return TRUE;
    case GDK_KEY_Escape:
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      self->Cancel();
      return TRUE;
    default:
      return TRUE;  // the page hears no keys while its list is open
  }
  // NextChoosable returns its start when nothing qualifies, which may be -1 or one past the end;
  // those are rejected here.
  if (to >= 0 && to < last && self->items_[to].Choosable()) {
    // The element shows the item; its value changes only once chosen.
    webkit_option_menu_select_item(self->menu_, to);
    self->Highlight(to);
  }
  return TRUE;
}

}  // namespace cef_internal
