#pragma once
// The rules of a Views window that do not depend on what draws it: view
// ids and commands, the colour style, the first bounds and the minimum
// size, and what keys and focus changes do to the menus.
#include <cstdint>

#include "brovix/browser/views_menu_bar.h"
#include "cef/cef_types.h"

namespace client {

// Ids of the window's views.
enum ViewsViewId {
  kViewsWindowId = 1,
  kViewsBrowserViewId = 2,
  kViewsBackButtonId = 3,
  kViewsForwardButtonId = 4,
  kViewsStopButtonId = 5,
  kViewsReloadButtonId = 6,
  kViewsUrlBarId = 7,
  kViewsMenuButtonId = 8,
  // The menu bar's buttons from ViewsMenuBar::kFirstMenuId.
};

// Commands of the window's menus.
enum ViewsCommandId {
  kViewsExitCommand = 32500,
  kViewsTestsFirstCommand = 32700,
  kViewsTestsLastCommand = 32717,
};

// The test commands as the Tests menu lists them.
struct ViewsMenuItem {
  int command_id;
  const char* label;
};
extern const ViewsMenuItem kViewsTestItems[16];
extern const char kViewsExitLabel[];  // "E&xit"

// The colours of the style, from one background colour (ARGB).
struct ViewsColors {
  uint32_t background = 0;
  uint32_t text = 0;       // opaque, each component 255 - c
  uint32_t highlight = 0;  // opaque, c + 75 below 127, else c - 75
};
// False (nothing is coloured) for a background of 0.
bool ViewsColorsFor(uint32_t background, ViewsColors* colors);

// The style on a menu model and, recursively, its submenus, for all their
// entries: text, hovered text and hovered accelerator in the text colour,
// accelerator and hovered background in the highlight, background in the
// background colour.
void SetViewsMenuColors(CefRefPtr<CefMenuModel> model, const ViewsColors& colors);

// Where a new window goes: a size below 1 becomes 800 by 600; with x and y
// both 0 the window is centred on the screen (`centred`), else it is placed
// at the bounds.
CefRect ViewsWindowBounds(const CefRect& requested, bool* centred);

// The smallest window with controls: room for the four browse buttons, the
// menu button, the bars and 100 pixels of page each way.
CefSize ViewsMinimumWindowSize(int back_button_width, int menu_button_width, int toolbar_height, int menu_bar_height);

// Which view ids the menus own: the bar's buttons, or without a bar the
// menu button.
bool IsViewsMenuView(int view_id, bool with_menu_bar);

// What keys and focus changes do to the window's menus.
class ViewsWindowKeys {
 public:
  enum class Action {
    kNone,            // not handled
    kClose,           // close the window (not forced)
    kExit,            // the exit command
    kMenusFocusOn,    // menus become focusable and take the focus
    kMenusFocusOff,   // menus lose the focus; `focus_view` takes it back when not 0
    kOfferToMenuBar,  // the menu bar may take it
  };
  struct Answer {
    Action action = Action::kNone;
    int focus_view = 0;
  };

  ViewsWindowKeys(bool with_controls, bool with_extension, bool with_menu_bar)
      : with_controls_(with_controls), with_extension_(with_extension), with_menu_bar_(with_menu_bar) {}

  // Alt pressed and released with no other key in between toggles the
  // menus' focus (Alt held for a shortcut leaves them alone); Alt+X is the
  // exit accelerator.
  Answer OnKeyEvent(const ViewsKeyEvent& event);
  // A view took the focus: true when the menus must become unfocusable.
  bool OnFocus(int view_id);
  // The window made the menus focusable or not.
  void SetMenuHasFocus(bool focus) { menu_has_focus_ = focus; }
  bool menu_has_focus() const { return menu_has_focus_; }
  int last_focused_view() const { return last_focused_view_; }

 private:
  const bool with_controls_, with_extension_, with_menu_bar_;
  bool menu_has_focus_ = false;
  int last_focused_view_ = 0;
  bool alt_alone_ = false;  // Alt is down and no other key came since
};

// The end of a Views root window: reported once, when the second of its
// window and its browser has gone, in either order.
class ViewsRootWindowLife {
 public:
  // Each true when the root window's end is to be reported now.
  bool OnWindowDestroyed() { return Mark(&window_destroyed_); }
  bool OnBrowserDestroyed() { return Mark(&browser_destroyed_); }
  bool window_destroyed() const { return window_destroyed_; }
  bool browser_destroyed() const { return browser_destroyed_; }

 private:
  bool Mark(bool* flag) {
    *flag = true;
    if (!window_destroyed_ || !browser_destroyed_ || reported_) return false;
    reported_ = true;
    return true;
  }
  bool window_destroyed_ = false, browser_destroyed_ = false, reported_ = false;
};

// Where a window opened hidden from an element (an extension's button) goes:
// its first automatic resize places it centred under the element; later
// ones leave it where it is.
class ViewsResizePlacement {
 public:
  // The window's first bounds: the element's for a hidden window opened
  // from one, else `bounds`.
  CefRect Init(bool initially_hidden, const CefRect& source_bounds, const CefRect& bounds);
  // True with the position for the first resize after Init chose the
  // element's bounds.
  bool Place(const CefSize& new_size, CefPoint* position);

 private:
  bool position_on_resize_ = false;
  CefRect initial_;
};

}  // namespace client
