/*
 * Keeps a menu bar. Each CreateMenuModel call makes a menu model with the next sequential id, adds
 * a button for it to a panel that the factory builds on first use, and records the label's
 * mnemonic. Key presses, arrow keys and pointer movement arrive through OnKeyEvent,
 * OnUnhandledArrow and OnMouseOutsideMenu, and all of them end in TriggerMenuButton and the
 * panel's ShowMenu. last_nav_with_keyboard_ is the shared state: it is set when a menu is reached
 * from the keyboard and cleared when a top-level menu closes or the pointer leaves the bar.
 * Commands picked in a menu are passed to the delegate, and Reset drops every menu and restarts
 * the ids.
 */
#include "brovix/browser/views_menu_bar.h"

#include <glib.h>

#include "brovix/browser/util_gtk.h"
#include "core/string_util.h"

namespace client {

// Returns the lower-cased character after the first "&" that is followed by something other than
// "&", so "&File" gives 'f' and "E&xit" gives 'x'. A label without one gives 0, and 0 means no
// mnemonic to CreateMenuModel.
char32_t MenuLabelMnemonic(const std::string& label) {
  const std::wstring text = Utf8ToWide(label);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&') continue;
    // "&" last or before another "&" only moves the search on.
    if (i + 1 < text.size() && text[i + 1] != L'&')
      return static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(text[i + 1])));
  }
  return 0;
}

ViewsMenuBar::ViewsMenuBar(Delegate* delegate, PanelFactory make_panel)
    : delegate_(delegate), make_panel_(std::move(make_panel)) {}

ViewsMenuBar::Panel* ViewsMenuBar::GetMenuPanel() {
  // Without a factory the panel stays null. Menus still get models and mnemonics, but no buttons,
  // and the methods that need the panel do nothing.
  if (!panel_ && make_panel_) panel_ = make_panel_(this);
  return panel_.get();
}

CefRefPtr<CefMenuModel> ViewsMenuBar::CreateMenuModel(const std::string& label) {
  Panel* panel = GetMenuPanel();
  // Ids are handed out one after another from kFirstMenuId, and each model is appended in the same
  // order, so id minus kFirstMenuId is the model's index in models_; GetMenuModel relies on this.
  const int id = next_menu_id_++;
  CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
  models_.push_back(model);
  if (panel) panel->AddMenuButton(id, label, model);
  // The first menu with a character keeps it.
  if (const char32_t mnemonic = MenuLabelMnemonic(label)) mnemonics_.emplace(mnemonic, id);
  return model;
}

CefRefPtr<CefMenuModel> ViewsMenuBar::GetMenuModel(int id) const {
  return HasMenuId(id) ? models_[static_cast<size_t>(id - kFirstMenuId)] : nullptr;
}

void ViewsMenuBar::SetMenuFocusable(bool focusable) {
  if (!panel_) return;
  for (int id = kFirstMenuId; id < next_menu_id_; ++id) panel_->SetButtonFocusable(id, focusable);
  // Making the buttons focusable also moves focus to the first menu, if there is one.
  if (focusable && next_menu_id_ > kFirstMenuId) panel_->FocusButton(kFirstMenuId);
}

int ViewsMenuBar::MenuIdForMnemonic(char32_t character) const {
  // Lower-cases the character with the same function used when the mnemonics were stored, so
  // Shift+F and f both find "&File".
  const auto found = mnemonics_.find(static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(character))));
  return found == mnemonics_.end() ? 0 : found->second;
}

bool ViewsMenuBar::OnKeyEvent(const ViewsKeyEvent& event) {
  if (!panel_) return false;
  // Only plain key presses pick menus by mnemonic; a key held with Ctrl or Alt is left to other
  // handlers.
  if (event.type != ViewsKeyEvent::kKeyDown || (event.modifiers & (EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN)))
    return false;
  const int id = MenuIdForMnemonic(event.character);
  if (!id) return false;
  // The flag is set before the button is triggered, so OnMenuButtonPressed keeps it while the menu
  // opens.
  last_nav_with_keyboard_ = true;
  TriggerMenuButton(id);
  return true;
}

void ViewsMenuBar::Reset() {
  panel_.reset();
  models_.clear();
  mnemonics_.clear();
  next_menu_id_ = kFirstMenuId;
}

void ViewsMenuBar::TriggerMenuButton(int id) {
  if (!panel_) return;
  // A button that cannot take focus still gets its menu opened.
  if (panel_->IsButtonFocusable(id)) panel_->FocusButton(id);
  OnMenuButtonPressed(id);
}

void ViewsMenuBar::OnMenuButtonPressed(int id) {
  if (!panel_ || !HasMenuId(id)) return;
  // Showing a menu may close another, which clears the flag; the way this
  // one was reached still counts while it is open.
  const bool keyboard = last_nav_with_keyboard_;
  panel_->ShowMenu(id);
  last_nav_with_keyboard_ = keyboard;
}

int ViewsMenuBar::ActiveMenuId() const {
  // Returns the first button the panel reports as pressed, or -1 when no menu is open or there is
  // no panel.
  for (int id = kFirstMenuId; id < next_menu_id_; ++id)
    if (panel_ && panel_->IsButtonPressed(id)) return id;
  return -1;
}

void ViewsMenuBar::TriggerNextMenu(int offset) {
  const int count = menu_count();
  if (!panel_ || count == 0) return;
  const int active = ActiveMenuId();
  // No open menu counts as the one before the first (active id -1).
  int index = (active - kFirstMenuId + offset) % count;
  // C++ % keeps the sign of the dividend, so this wraps backwards. With 3 menus and the first open
  // (index 0), offset -1 gives -1 % 3 = -1, then 2, the last menu. With the third open, offset +1
  // gives (2 + 1) % 3 = 0, the first.
  if (index < 0) index += count;
  // The open menu is cancelled before the next one is shown, so only one menu is open at a time.
  panel_->CancelMenu();
  last_nav_with_keyboard_ = true;
  TriggerMenuButton(kFirstMenuId + index);
}

// In a right-to-left layout the arrows swap: the right arrow moves to the previous menu and the
// left arrow to the next one.
void ViewsMenuBar::OnUnhandledArrow(bool right_arrow, bool is_rtl) { TriggerNextMenu(right_arrow != is_rtl ? 1 : -1); }

void ViewsMenuBar::OnMouseOutsideMenu(int screen_x, int screen_y) {
  if (!panel_) return;
  int x = 0, y = 0;
  // A point that cannot be mapped into the panel is ignored.
  if (!panel_->ScreenToPanel(screen_x, screen_y, &x, &y)) return;
  const bool inside = panel_->PanelContains(x, y);
  if (last_nav_with_keyboard_) {
    // A menu opened from the keyboard ignores the pointer until it has left
    // the bar once.
    if (inside) return;
    last_nav_with_keyboard_ = false;
  }
  if (!inside) return;
  const int active = ActiveMenuId();
  for (int id = kFirstMenuId; id < next_menu_id_; ++id) {
    // Hovering over a different button while a menu is open closes that menu and opens the hovered
    // one; the open menu's own button is skipped.
    if (id == active || !panel_->ButtonContains(id, x, y)) continue;
    panel_->CancelMenu();
    TriggerMenuButton(id);
    return;
  }
}

void ViewsMenuBar::OnMenuClosed(bool is_submenu) {
  // Closing a submenu leaves the top-level menu open, so only closing a top-level menu ends
  // keyboard navigation.
  if (!is_submenu) last_nav_with_keyboard_ = false;
}

void ViewsMenuBar::ExecuteCommand(CefRefPtr<CefMenuModel> model, int command_id, int event_flags) {
  if (delegate_) delegate_->ExecuteMenuBarCommand(model, command_id, event_flags);
}

}  // namespace client
