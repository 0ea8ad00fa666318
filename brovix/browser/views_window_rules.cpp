/*
 * Derives a window's colour style, menu colours, first bounds and minimum size, and runs the key
 * and focus state of ViewsWindowKeys and the one-shot placement of ViewsResizePlacement. None of
 * it touches widgets: ViewsWindowKeys answers each key or focus event with an Action that the
 * caller must carry out, then report back through SetMenuHasFocus.
 */
#include "brovix/browser/views_window_rules.h"

#include "brovix/browser/util_gtk.h"

namespace client {

const ViewsMenuItem kViewsTestItems[16] = {
    {32700, "Get Source"},   {32701, "Get Text"},      {32704, "New Window"},   {32705, "Popup Window"},
    {32707, "Request"},      {32703, "Plugin Info"},   {32710, "Zoom In"},      {32711, "Zoom Out"},
    {32712, "Zoom Reset"},   {32708, "Begin Tracing"}, {32709, "End Tracing"},  {32706, "Print"},
    {32715, "Print to PDF"}, {32716, "Mute Audio"},    {32717, "Unmute Audio"}, {32702, "Other Tests"},
};
const char kViewsExitLabel[] = "E&xit";

namespace {

uint32_t Component(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

uint32_t Opaque(uint32_t r, uint32_t g, uint32_t b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// Stays within 52..201 for any component from 0 to 255, so it cannot wrap; 127 itself goes down to
// 52.
uint32_t Highlight(uint32_t c) { return c < 127 ? c + 75 : c - 75; }

}  // namespace

// The alpha byte is kept in `background` but is not read for the derived colours. Example:
// 0xFF336699 gives r 51, g 102 and b 153, so text is 0xFFCC9966 and highlight is 0xFF7EB14E (51 +
// 75, 102 + 75, 153 - 75).
bool ViewsColorsFor(uint32_t background, ViewsColors* colors) {
  if (background == 0) return false;
  const uint32_t r = Component(background, 16), g = Component(background, 8), b = Component(background, 0);
  colors->background = background;
  colors->text = Opaque(255 - r, 255 - g, 255 - b);
  colors->highlight = Opaque(Highlight(r), Highlight(g), Highlight(b));
  return true;
}

void SetViewsMenuColors(CefRefPtr<CefMenuModel> model, const ViewsColors& colors) {
  if (!model) return;
  const struct {
    cef_menu_color_type_t type;
    uint32_t color;
  } colors_of[] = {
      {CEF_MENU_COLOR_TEXT, colors.text},
      {CEF_MENU_COLOR_TEXT_HOVERED, colors.text},
      {CEF_MENU_COLOR_TEXT_ACCELERATOR, colors.highlight},
      {CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED, colors.text},
      {CEF_MENU_COLOR_BACKGROUND, colors.background},
      {CEF_MENU_COLOR_BACKGROUND_HOVERED, colors.highlight},
  };
  // Index -1 sets the model's default colour for each type rather than one entry's; the loop after
  // it repeats this on each submenu, which keeps its own defaults.
  for (const auto& c : colors_of) model->SetColorAt(-1, c.type, c.color);
  for (size_t i = 0; i < model->GetCount(); ++i)
    if (model->GetTypeAt(i) == MENUITEMTYPE_SUBMENU) SetViewsMenuColors(model->GetSubMenuAt(i), colors);
}

CefRect ViewsWindowBounds(const CefRect& requested, bool* centred) {
  CefRect bounds = requested;
  // A zero or negative width or height resets both. Example: {10, 20, 0, 0} becomes 800 by 600 at
  // 10,20, not centred; {0, 0, 1024, 768} keeps its size and is centred.
  if (bounds.width < 1 || bounds.height < 1) {
    bounds.width = 800;
    bounds.height = 600;
  }
  *centred = bounds.x == 0 && bounds.y == 0;
  return bounds;
}

CefSize ViewsMinimumWindowSize(int back_button_width, int menu_button_width, int toolbar_height, int menu_bar_height) {
  // The four browse buttons are each taken as wide as Back. Example: back 30, menu 40, toolbar 36
  // and bar 24 give 4 * 30 + 40 + 100 = 260 by 36 + 100 + 24 = 160.
  return CefSize{4 * back_button_width + menu_button_width + 100, toolbar_height + 100 + menu_bar_height};
}

bool IsViewsMenuView(int view_id, bool with_menu_bar) {
  // The bar's ids run up to the extension buttons' (20).
  return with_menu_bar ? view_id >= ViewsMenuBar::kFirstMenuId && view_id < 20 : view_id == kViewsMenuButtonId;
}

ViewsWindowKeys::Answer ViewsWindowKeys::OnKeyEvent(const ViewsKeyEvent& event) {
  Answer answer;
  // A key-up only matters when it is the release of an Alt-only press in a window with controls;
  // any other release leaves the state as it was.
  if (event.type == ViewsKeyEvent::kKeyUp) {
    if (event.key_code != kKeyAlt || !alt_alone_ || !with_controls_) return answer;
    alt_alone_ = false;
    if (menu_has_focus_) {
      answer.action = Action::kMenusFocusOff;
      answer.focus_view = last_focused_view_;
    } else {
      answer.action = Action::kMenusFocusOn;
    }
    return answer;
  }
  // Every key-down other than Alt ends an Alt-alone press, so Alt+X or Alt+F does not also toggle
  // the menus on release.
  alt_alone_ = event.key_code == kKeyAlt;
  // Escape closes an extension window even without controls, because this test comes before the
  // controls check.
  if (event.key_code == kKeyEscape && with_extension_) {
    answer.action = Action::kClose;
    return answer;
  }
  if (!with_controls_) return answer;
  // Alt itself goes on to the page; the toggle comes with its release.
  if (event.key_code == kKeyAlt) return answer;
  // Other flags such as caps lock are masked out, while Shift or Ctrl held with Alt makes it no
  // accelerator.
  const uint32_t modifiers = event.modifiers & (EVENTFLAG_SHIFT_DOWN | EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN);
  if (modifiers == EVENTFLAG_ALT_DOWN && (event.character == U'x' || event.character == U'X')) {
    answer.action = Action::kExit;
    return answer;
  }
  if (menu_has_focus_) answer.action = Action::kOfferToMenuBar;
  return answer;
}

bool ViewsWindowKeys::OnFocus(int view_id) {
  // Focus on a menu view does not overwrite last_focused_view_, so turning the menus off returns
  // focus to the view used before them.
  const bool menu_view = IsViewsMenuView(view_id, with_menu_bar_);
  if (!menu_view) last_focused_view_ = view_id;
  return menu_has_focus_ && !menu_view;
}

CefRect ViewsResizePlacement::Init(bool initially_hidden, const CefRect& source_bounds, const CefRect& bounds) {
  // A source with zero width or height counts as none, and `bounds` is used.
  position_on_resize_ = initially_hidden && source_bounds.width > 0 && source_bounds.height > 0;
  initial_ = position_on_resize_ ? source_bounds : bounds;
  return initial_;
}

bool ViewsResizePlacement::Place(const CefSize& new_size, CefPoint* position) {
  if (!position_on_resize_) return false;
  // Cleared first, so only the first resize after Init moves the window.
  position_on_resize_ = false;
  // Integer division truncates toward zero, as the width difference may be
  // negative.
  position->x = initial_.x + (initial_.width - new_size.width) / 2;
  // Example: initial {100, 50, 40, 20} and new size 300 by 200 give x = 100 + (40 - 300) / 2 = -30
  // and y = 70, just below the element.
  position->y = initial_.y + initial_.height;
  return true;
}

}  // namespace client
