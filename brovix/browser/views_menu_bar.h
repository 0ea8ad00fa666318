#pragma once
// The top menu bar of a Views window: one button per top menu, each opening
// its own menu model, with keyboard access by mnemonics, arrow movement from
// one top menu to the next, and hovering that switches between open menus.
// The rules live here; what is on screen is a Panel (GTK in the program, a
// table of buttons in tests). Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cef/cef_menu_model.h"
#include "cef/cef_ref.h"

namespace client {

// A key as the Views window sees it.
struct ViewsKeyEvent {
  enum Type { kKeyDown, kKeyUp };
  Type type = kKeyDown;
  int key_code = 0;        // Windows key code (ViewsKeyCode)
  char32_t character = 0;  // what the key types, 0 for none
  uint32_t modifiers = 0;  // EventFlags (util_gtk.h)
};

enum ViewsKeyCode {
  kKeyReturn = 0x0D,
  kKeyAlt = 0x12,
  kKeyEscape = 0x1B,
  kKeyLeft = 0x25,
  kKeyRight = 0x27,
};

// The mnemonic of a menu label: the character after the first "&" that is
// followed by something other than "&", lower-cased; 0 when there is none.
// A doubled "&" is no escape: "A&&b" gives 'b'.
char32_t MenuLabelMnemonic(const std::string& label);

class ViewsMenuBar : public CefBaseRefCounted {
 public:
  // The id of the first top menu's button; the next ones follow.
  static constexpr int kFirstMenuId = 9;

  class Delegate {
   public:
    // Every command chosen in one of the bar's menus.
    virtual void ExecuteMenuBarCommand(CefRefPtr<CefMenuModel> model, int command_id, int event_flags) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // The bar's buttons on screen. Points are in the panel's coordinates.
  class Panel {
   public:
    virtual ~Panel() = default;
    virtual void AddMenuButton(int id, const std::string& label, CefRefPtr<CefMenuModel> model) = 0;
    // The button's menu is open.
    virtual bool IsButtonPressed(int id) const = 0;
    virtual bool IsButtonFocusable(int id) const = 0;
    virtual void SetButtonFocusable(int id, bool focusable) = 0;
    virtual void FocusButton(int id) = 0;
    // Opens the button's menu below it (the button pressed while it is open).
    virtual void ShowMenu(int id) = 0;
    // Closes the open menu, if any, before returning.
    virtual void CancelMenu() = 0;
    // False when the screen point cannot be placed on the panel.
    virtual bool ScreenToPanel(int screen_x, int screen_y, int* x, int* y) const = 0;
    virtual bool PanelContains(int x, int y) const = 0;
    virtual bool ButtonContains(int id, int x, int y) const = 0;
  };

  using PanelFactory = std::function<std::unique_ptr<Panel>(ViewsMenuBar* bar)>;

  ViewsMenuBar(Delegate* delegate, PanelFactory make_panel);

  // A new top menu with that label; its button goes onto the panel.
  CefRefPtr<CefMenuModel> CreateMenuModel(const std::string& label);
  // The model of a bar id, null for other ids.
  CefRefPtr<CefMenuModel> GetMenuModel(int id) const;
  bool HasMenuId(int id) const { return id >= kFirstMenuId && id < next_menu_id_; }
  // Made on first use.
  Panel* GetMenuPanel();
  // Focusable or not, every button; the first takes the focus when they
  // become focusable.
  void SetMenuFocusable(bool focusable);
  // A key offered while the menus have the focus; true when taken.
  bool OnKeyEvent(const ViewsKeyEvent& event);
  // Back to empty (the window is gone).
  void Reset();

  // From the panel: a button was pressed (clicked).
  void OnMenuButtonPressed(int id);
  // From the open menu: an arrow key it did not use itself (Right on an item
  // without a submenu, Left in a top menu). The arrow's own direction moves
  // to the neighbouring top menu, mirrored in a right-to-left menu.
  void OnUnhandledArrow(bool right_arrow, bool is_rtl);
  // From the open menu: the pointer at a screen point outside it.
  void OnMouseOutsideMenu(int screen_x, int screen_y);
  // From a menu that closed; `is_submenu` for one inside a top menu.
  void OnMenuClosed(bool is_submenu);
  void ExecuteCommand(CefRefPtr<CefMenuModel> model, int command_id, int event_flags);

  // Moves to the top menu `offset` places from the open one (wrapping).
  void TriggerNextMenu(int offset);

  int menu_count() const { return next_menu_id_ - kFirstMenuId; }
  bool last_nav_with_keyboard() const { return last_nav_with_keyboard_; }
  // The id a mnemonic character opens, 0 for none.
  int MenuIdForMnemonic(char32_t character) const;

 private:
  ~ViewsMenuBar() override = default;
  void TriggerMenuButton(int id);
  int ActiveMenuId() const;

  Delegate* const delegate_;
  const PanelFactory make_panel_;
  std::unique_ptr<Panel> panel_;
  int next_menu_id_ = kFirstMenuId;
  std::vector<CefRefPtr<CefMenuModel>> models_;  // model of id n at n - kFirstMenuId
  bool last_nav_with_keyboard_ = false;
  std::map<char32_t, int> mnemonics_;
};

}  // namespace client
