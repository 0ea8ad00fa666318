// The rules of the Views windows, without a screen: menu-bar mnemonics,
// keys and movement between top menus on a table of buttons; the window's
// keys and focus; its colours (on its controls and its menus), bounds and
// minimum size; and when a Views root window reports its end.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "brovix/browser/util_gtk.h"
#include "brovix/browser/views_menu_bar.h"
#include "brovix/browser/views_window_rules.h"

namespace {

using namespace client;

// A '&' marks the next character as the mnemonic, lower-cased even beyond ASCII: "&Ä" gives ä from
// its two UTF-8 bytes. "&&" is a literal ampersand and is skipped as a pair, so "&&&c" yields c. A
// trailing '&', or none at all, yields 0. With several marks the first one wins, so "x&Y&z" gives
// y.
TEST(ViewsMenuBarRules, MnemonicOfALabel) {
  const struct {
    const char* label;
    char32_t mnemonic;
  } cases[] = {
      {"&File", U'f'}, {"&Tests", U't'}, {"E&xit", U'x'},
      {"Plain", 0},    {"Last&", 0},     {"&&", 0},
      {"A&&b", U'b'},  {"&&&c", U'c'},   {"&\xC3\x84rger", U'\u00e4'},  // "&Ärger"
      {"", 0},         {"x&Y&z", U'y'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(MenuLabelMnemonic(c.label)), static_cast<uint32_t>(c.mnemonic)) << c.label;
}

// The bar's buttons as a table: 100 pixels wide each, side by side in a
// panel at screen (1000, 500), 30 high. One open menu at a time.
class TablePanel : public ViewsMenuBar::Panel {
 public:
  explicit TablePanel(std::vector<std::string>* log) : log_(log) {}
  // Button ids are kept in the order they were added; PanelContains uses their count for the
  // panel's width.
  void AddMenuButton(int id, const std::string& label, CefRefPtr<CefMenuModel>) override {
    ids_.push_back(id);
    Log("add " + std::to_string(id) + " " + label);
  }
  // A button counts as pressed exactly while its menu is the open one.
  bool IsButtonPressed(int id) const override { return open_ == id; }
  // The count check keeps at() from throwing for an id that was never set; such a button is not
  // focusable.
  bool IsButtonFocusable(int id) const override { return focusable_.count(id) && focusable_.at(id); }
  void SetButtonFocusable(int id, bool focusable) override { focusable_[id] = focusable; }
  void FocusButton(int id) override { Log("focus " + std::to_string(id)); }
  // Opening a menu while another is open first cancels that one. The log then shows "close" before
  // "show", and the bar hears that a top menu closed.
  void ShowMenu(int id) override {
    if (open_) CancelMenu();
    open_ = id;
    Log("show " + std::to_string(id));
  }
  // Does nothing when no menu is open. Otherwise it logs the close, forgets the open menu and
  // tells the bar with false, which the closing test treats as a top menu closing rather than a
  // submenu.
  void CancelMenu() override {
    if (!open_) return;
    Log("close " + std::to_string(open_));
    open_ = 0;
    if (bar) bar->OnMenuClosed(false);
  }
  // Subtracts the panel's screen origin, so screen (1150, 510) becomes panel (150, 10). The
  // conversion never fails.
  bool ScreenToPanel(int sx, int sy, int* x, int* y) const override {
    *x = sx - 1000;
    *y = sy - 500;
    return true;
  }
  // The panel is 100 pixels wide per added button and 30 high, so with two buttons x = 250 lies
  // outside it.
  bool PanelContains(int x, int y) const override {
    return x >= 0 && y >= 0 && x < 100 * static_cast<int>(ids_.size()) && y < 30;
  }
  // Buttons are laid out by id. The button with id kFirstMenuId starts at x = 0 and the next at
  // 100, so panel x = 150 hits kFirstMenuId + 1.
  bool ButtonContains(int id, int x, int y) const override {
    const int left = 100 * (id - ViewsMenuBar::kFirstMenuId);
    return x >= left && x < left + 100 && y >= 0 && y < 30;
  }

  // The bar that owns this panel, set by the factory in Bar so that CancelMenu can report the
  // close back to it.
  ViewsMenuBar* bar = nullptr;
  // Id of the open menu, or 0 when none is open; tests read it directly.
  int open_ = 0;

 private:
  void Log(const std::string& line) { log_->push_back(line); }
  std::vector<std::string>* log_;
  std::vector<int> ids_;
  std::map<int, bool> focusable_;
};

class Commands : public ViewsMenuBar::Delegate {
 public:
  // Records the id of every command the bar forwards, in order.
  void ExecuteMenuBarCommand(CefRefPtr<CefMenuModel>, int command_id, int) override { ids.push_back(command_id); }
  std::vector<int> ids;
};

// Members are destroyed in reverse order, so bar is released first, while the commands and log
// that it and its panel point to still exist.
struct Bar {
  explicit Bar(std::vector<std::string> labels) {
    // The factory gives the panel its owner and keeps a raw pointer to it for the tests; ownership
    // of the panel passes to the bar.
    bar = new ViewsMenuBar(&commands, [this](ViewsMenuBar* owner) {
      auto made = std::make_unique<TablePanel>(&log);
      made->bar = owner;
      panel = made.get();
      return made;
    });
    for (const std::string& label : labels) bar->CreateMenuModel(label);
    // The "add" lines written while the menus were created are dropped, so each test's log starts
    // with its own actions.
    log.clear();
  }
  // A key event with the given character, modifiers and type; every other field keeps its default.
  static ViewsKeyEvent Key(char32_t character, uint32_t modifiers = 0,
                           ViewsKeyEvent::Type type = ViewsKeyEvent::kKeyDown) {
    ViewsKeyEvent event;
    event.type = type;
    event.character = character;
    event.modifiers = modifiers;
    return event;
  }
  // Joins the log into one string, each line followed by ';', so a whole sequence can be compared
  // at once.
  std::string Log() const {
    std::ostringstream out;
    for (const std::string& line : log) out << line << ";";
    return out.str();
  }
  Commands commands;
  std::vector<std::string> log;
  TablePanel* panel = nullptr;
  CefRefPtr<ViewsMenuBar> bar;
};

// Mnemonics match in either case, with or without Shift. Alt or Control, a key release, a
// character no menu has, or no character at all leave the key unhandled. The keyboard-navigation
// flag is set exactly when a key was handled.
TEST(ViewsMenuBarRules, MnemonicKeysOpenTheirMenu) {
  const struct {
    const char* what;
    ViewsKeyEvent key;
    bool handled;
    const char* log;
  } cases[] = {
      {"F", Bar::Key(U'F'), true, "show 9;"},
      {"f", Bar::Key(U'f'), true, "show 9;"},
      {"t", Bar::Key(U't'), true, "show 10;"},
      {"Shift+T", Bar::Key(U'T', EVENTFLAG_SHIFT_DOWN), true, "show 10;"},
      {"Alt+F", Bar::Key(U'f', EVENTFLAG_ALT_DOWN), false, ""},
      {"Control+F", Bar::Key(U'f', EVENTFLAG_CONTROL_DOWN), false, ""},
      {"f released", Bar::Key(U'f', 0, ViewsKeyEvent::kKeyUp), false, ""},
      {"x (no menu)", Bar::Key(U'x'), false, ""},
      {"no character", Bar::Key(0), false, ""},
  };
  for (const auto& c : cases) {
    // A fresh bar for each case, so one case's open menu cannot affect the next. File gets id 9
    // and Tests gets 10.
    Bar bar({"&File", "&Tests"});
    EXPECT_EQ(bar.bar->OnKeyEvent(c.key), c.handled) << c.what;
    EXPECT_EQ(bar.Log(), c.log) << c.what;
    EXPECT_EQ(bar.bar->last_nav_with_keyboard(), c.handled) << c.what;
  }
}

TEST(ViewsMenuBarRules, IdsMnemonicsAndFocus) {
  // The first menu with a character keeps it; a label without one has none.
  Bar bar({"&File", "&Find", "Help"});
  // Ids are given in creation order starting at 9, so three menus use 9 to 11, and neither 8 nor
  // 12 is a menu.
  EXPECT_EQ(bar.bar->menu_count(), 3);
  // File and Find both claim 'f'; the first menu created keeps it. Help has no '&' and matches
  // nothing.
  EXPECT_EQ(bar.bar->MenuIdForMnemonic(U'f'), 9);
  EXPECT_EQ(bar.bar->MenuIdForMnemonic(U'h'), 0);
  EXPECT_TRUE(bar.bar->HasMenuId(11));
  EXPECT_FALSE(bar.bar->HasMenuId(12));
  EXPECT_FALSE(bar.bar->HasMenuId(8));
  // GetMenuModel returns a model only for an existing id.
  EXPECT_TRUE(bar.bar->GetMenuModel(10));
  EXPECT_FALSE(bar.bar->GetMenuModel(12));
  // The button without a mnemonic still opens its menu when clicked.
  bar.bar->OnMenuButtonPressed(11);
  EXPECT_EQ(bar.panel->open_, 11);
  // Opening a menu by pressing its button counts as mouse navigation.
  EXPECT_FALSE(bar.bar->last_nav_with_keyboard());

  // Focusable: every button, and the first takes the focus; a button that
  // is focusable takes the focus before its menu opens.
  bar.log.clear();
  bar.bar->SetMenuFocusable(true);
  EXPECT_EQ(bar.Log(), "focus 9;");
  bar.log.clear();
  EXPECT_TRUE(bar.bar->OnKeyEvent(Bar::Key(U'f')));
  // The bar focuses the button first. The panel's ShowMenu then closes the menu opened by the
  // earlier press before it shows File.
  EXPECT_EQ(bar.Log(), "focus 9;close 11;show 9;");

  // Reset: empty again, ids start over.
  bar.bar->Reset();
  EXPECT_EQ(bar.bar->menu_count(), 0);
  EXPECT_FALSE(bar.bar->OnKeyEvent(Bar::Key(U'f'))) << "no panel after a reset";
  // The first menu created after the reset gets id 9 again.
  bar.bar->CreateMenuModel("&Tests");
  EXPECT_EQ(bar.bar->MenuIdForMnemonic(U't'), 9);
}

// The neighbour of the open menu opens, wrapping at both ends. In a right-to-left menu the arrows
// swap, so Right from 10 goes to 9. With no menu open, Right opens the first menu.
TEST(ViewsMenuBarRules, ArrowsMoveBetweenTopMenusAndWrap) {
  const struct {
    const char* what;
    int open;  // 0: none
    bool right_arrow;
    bool rtl;
    int opens;
  } cases[] = {
      {"Right from File", 9, true, false, 10},
      {"Right from Edit", 10, true, false, 11},
      {"Right from Tests wraps", 11, true, false, 9},
      {"Left from File wraps", 9, false, false, 11},
      {"Left from Tests", 11, false, false, 10},
      {"Right in a right-to-left menu", 10, true, true, 9},
      {"Left in a right-to-left menu", 10, false, true, 11},
      {"Right with no open menu", 0, true, false, 9},
  };
  for (const auto& c : cases) {
    Bar bar({"&File", "&Edit", "&Tests"});
    // Opens the starting menu the way a click would; the arrow move that follows still counts as
    // keyboard navigation.
    if (c.open) bar.bar->OnMenuButtonPressed(c.open);
    bar.bar->OnUnhandledArrow(c.right_arrow, c.rtl);
    EXPECT_EQ(bar.panel->open_, c.opens) << c.what;
    EXPECT_TRUE(bar.bar->last_nav_with_keyboard()) << c.what << ": the move counts as the keyboard's";
  }
  // The shell's two menus: each move from one opens the other.
  Bar two({"&File", "&Tests"});
  // Opened by mnemonic, then moved Left twice: with two menus, stepping and wrapping reach the
  // same menu. The log shows each move closing the open menu before showing the next.
  two.bar->OnKeyEvent(Bar::Key(U'f'));
  two.bar->OnUnhandledArrow(false, false);
  EXPECT_EQ(two.panel->open_, 10);
  two.bar->OnUnhandledArrow(false, false);
  EXPECT_EQ(two.panel->open_, 9);
  EXPECT_EQ(two.Log(), "show 9;close 9;show 10;close 10;show 9;");
}

TEST(ViewsMenuBarRules, HoverSwitchesMenusOnlyAfterAKeyboardMenuLeftTheBar) {
  Bar bar({"&File", "&Tests"});
  // Opened by mnemonic: hovering over Tests (screen 1150, 510) does nothing.
  bar.bar->OnKeyEvent(Bar::Key(U'f'));
  // Panel (150, 10) lies over Tests, but a menu opened from the keyboard stays put while the
  // pointer is inside the bar.
  bar.bar->OnMouseOutsideMenu(1150, 510);
  EXPECT_EQ(bar.panel->open_, 9) << "a keyboard menu followed the pointer inside the bar";
  // The pointer leaves the bar (below it): from then on hovering switches.
  bar.bar->OnMouseOutsideMenu(1150, 700);
  EXPECT_FALSE(bar.bar->last_nav_with_keyboard());
  EXPECT_EQ(bar.panel->open_, 9);
  // The same hover over Tests now opens it.
  bar.bar->OnMouseOutsideMenu(1150, 510);
  EXPECT_EQ(bar.panel->open_, 10);
  // Over the open menu's own button, or past the last button: nothing.
  bar.bar->OnMouseOutsideMenu(1120, 510);
  bar.bar->OnMouseOutsideMenu(1250, 510);
  EXPECT_EQ(bar.panel->open_, 10);

  // A menu opened by the mouse follows it at once.
  Bar mouse({"&File", "&Tests"});
  // A menu opened by a press follows the pointer at once, without the pointer having to leave the
  // bar first.
  mouse.bar->OnMenuButtonPressed(9);
  mouse.bar->OnMouseOutsideMenu(1150, 510);
  EXPECT_EQ(mouse.panel->open_, 10);
}

TEST(ViewsMenuBarRules, ClosingATopMenuEndsKeyboardNavigationAndCommandsReachTheOwner) {
  Bar bar({"&File", "&Tests"});
  bar.bar->OnKeyEvent(Bar::Key(U't'));
  // true marks a submenu closing, which keeps keyboard navigation going; false, a top menu
  // closing, ends it.
  bar.bar->OnMenuClosed(true);
  EXPECT_TRUE(bar.bar->last_nav_with_keyboard()) << "a submenu closing ended it";
  bar.bar->OnMenuClosed(false);
  EXPECT_FALSE(bar.bar->last_nav_with_keyboard());
  // ExecuteCommand passes the command id through to the Delegate unchanged.
  bar.bar->ExecuteCommand(bar.bar->GetMenuModel(10), 32704, 0);
  EXPECT_EQ(bar.commands.ids, std::vector<int>{32704});
}

// A key event with a key code, character and modifiers. Its type is left at the default, which
// these tests use as a key press.
ViewsKeyEvent Down(int key_code, char32_t character = 0, uint32_t modifiers = 0) {
  ViewsKeyEvent event;
  event.key_code = key_code;
  event.character = character;
  event.modifiers = modifiers;
  return event;
}

// The release of the same key code, with no character or modifiers.
ViewsKeyEvent Up(int key_code) {
  ViewsKeyEvent event = Down(key_code);
  event.type = ViewsKeyEvent::kKeyUp;
  return event;
}

// Each case feeds its keys into a new ViewsWindowKeys and checks only the action of the last one.
// Alt released right after its own press toggles menu focus, on or off depending on whether the
// menus had it, and any key pressed in between cancels the toggle. Alt+X exits only without Shift.
// Escape closes only an extension window. Without controls, Alt does nothing.
TEST(ViewsWindowRules, KeysOfTheWindow) {
  using Action = ViewsWindowKeys::Action;
  const ViewsKeyEvent f = Down(0x46, U'f');
  const struct {
    const char* what;
    bool with_controls, with_extension, menu_has_focus;
    std::vector<ViewsKeyEvent> keys;
    Action last;  // what the last key does
  } cases[] = {
      {"Alt pressed and released alone", true, false, false, {Down(kKeyAlt), Up(kKeyAlt)}, Action::kMenusFocusOn},
      {"Alt alone again", true, false, true, {Down(kKeyAlt), Up(kKeyAlt)}, Action::kMenusFocusOff},
      {"Alt goes on to the page when pressed", true, false, false, {Down(kKeyAlt)}, Action::kNone},
      {"Alt+F is a shortcut, not a toggle",
       true,
       false,
       false,
       {Down(kKeyAlt), Down(0x46, U'f', EVENTFLAG_ALT_DOWN), Up(kKeyAlt)},
       Action::kNone},
      {"Alt+X exits", true, false, false, {Down(kKeyAlt), Down(0x58, U'x', EVENTFLAG_ALT_DOWN)}, Action::kExit},
      {"Alt+Shift+X does not",
       true,
       false,
       false,
       {Down(0x58, U'X', EVENTFLAG_ALT_DOWN | EVENTFLAG_SHIFT_DOWN)},
       Action::kNone},
      {"F while the menus have the focus", true, false, true, {f}, Action::kOfferToMenuBar},
      {"F while they have not", true, false, false, {f}, Action::kNone},
      {"Escape in an extension window", false, true, false, {Down(kKeyEscape)}, Action::kClose},
      {"Escape elsewhere", true, false, false, {Down(kKeyEscape)}, Action::kNone},
      {"Alt without controls", false, false, false, {Down(kKeyAlt), Up(kKeyAlt)}, Action::kNone},
      {"Alt+X without controls", false, false, false, {Down(0x58, U'x', EVENTFLAG_ALT_DOWN)}, Action::kNone},
  };
  for (const auto& c : cases) {
    // The third argument is the flag the focus test calls with_bar; every case here passes true.
    ViewsWindowKeys keys(c.with_controls, c.with_extension, true);
    keys.SetMenuHasFocus(c.menu_has_focus);
    ViewsWindowKeys::Answer answer;
    // The answers to earlier keys are overwritten, so only the last key's answer is kept.
    for (const ViewsKeyEvent& key : c.keys) answer = keys.OnKeyEvent(key);
    EXPECT_EQ(static_cast<int>(answer.action), static_cast<int>(c.last)) << c.what;
  }
}

// Runs once with the menu bar and once without. Focusing an ordinary view returns false and the
// view is remembered. While the menus hold the focus, their own views are not remembered, so
// releasing Alt hands the focus back to the browser view.
TEST(ViewsWindowRules, FocusTrackingGivesTheFocusBackAfterTheMenus) {
  for (const bool with_bar : {true, false}) {
    ViewsWindowKeys keys(true, false, with_bar);
    EXPECT_FALSE(keys.OnFocus(kViewsUrlBarId));
    EXPECT_FALSE(keys.OnFocus(kViewsBrowserViewId));
    keys.SetMenuHasFocus(true);
    // The menus' own views do not count as the last focused one and keep
    // the menus focusable.
    const int menu_view = with_bar ? ViewsMenuBar::kFirstMenuId + 1 : kViewsMenuButtonId;
    EXPECT_FALSE(keys.OnFocus(menu_view)) << with_bar;
    EXPECT_EQ(keys.last_focused_view(), kViewsBrowserViewId) << with_bar;
    keys.OnKeyEvent(Down(kKeyAlt));
    const ViewsWindowKeys::Answer off = keys.OnKeyEvent(Up(kKeyAlt));
    EXPECT_EQ(static_cast<int>(off.action), static_cast<int>(ViewsWindowKeys::Action::kMenusFocusOff));
    EXPECT_EQ(off.focus_view, kViewsBrowserViewId) << "the page takes the focus back";
    // Focus elsewhere while the menus have it takes it from them.
    EXPECT_TRUE(keys.OnFocus(kViewsUrlBarId)) << with_bar;
    keys.SetMenuHasFocus(false);
    // Once the menus no longer have the focus, focusing a view returns false again.
    EXPECT_FALSE(keys.OnFocus(kViewsBrowserViewId));
  }
}

// ViewsColorsFor keeps the background and inverts each channel for the text (255 - c). For the
// highlight it moves each channel by 75: up when the channel is below 127, down otherwise. Alpha
// is always 0xFF. Traced for (200, 100, 20): text (55, 155, 235), highlight (125, 175, 95). A
// background of 0 yields no colours at all.
TEST(ViewsWindowRules, ColoursFromTheBackground) {
  const struct {
    uint32_t background;
    bool styled;
    uint32_t text, highlight;
  } cases[] = {
      {0xFFC86414, true, 0xFF379BEB, 0xFF7DAF5F},  // (200, 100, 20): text (55, 155, 235), highlight (125, 175, 95)
      {0, false, 0, 0},
      {0xFF000000, true, 0xFFFFFFFF, 0xFF4B4B4B},
      {0xFFFFFFFF, true, 0xFF000000, 0xFFB4B4B4},
      {0x807E7F00, true, 0xFF8180FF, 0xFFC9344B},  // 126 is below 127, 127 is not; alpha not carried
  };
  for (const auto& c : cases) {
    ViewsColors colors;
    ASSERT_EQ(ViewsColorsFor(c.background, &colors), c.styled) << std::hex << c.background;
    // Colours are defined only when styled, so nothing else is compared for the zero background.
    if (!c.styled) continue;
    // The background is kept exactly as given, its alpha included.
    EXPECT_EQ(colors.background, c.background);
    EXPECT_EQ(colors.text, c.text) << std::hex << c.background;
    EXPECT_EQ(colors.highlight, c.highlight) << std::hex << c.background;
  }
}

// Six colour types are checked on each of the three menu levels. Text, hovered text and hovered
// accelerator text use the text colour. The plain accelerator and the hovered background use the
// highlight, and the background keeps its own colour.
TEST(ViewsWindowRules, MenuColoursReachEveryEntryOfTheMenuAndItsSubmenus) {
  ViewsColors colors;
  ASSERT_TRUE(ViewsColorsFor(0xFFC86414, &colors));
  CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
  model->AddItem(1, "One");
  CefRefPtr<CefMenuModel> submenu = model->AddSubMenu(2, "Two");
  submenu->AddItem(3, "Three");
  CefRefPtr<CefMenuModel> inner = submenu->AddSubMenu(4, "Four");
  model->AddSeparator();
  SetViewsMenuColors(model, colors);
  const struct {
    cef_menu_color_type_t type;
    cef_color_t color;
  } expected[] = {
      {CEF_MENU_COLOR_TEXT, 0xFF379BEB},
      {CEF_MENU_COLOR_TEXT_HOVERED, 0xFF379BEB},
      {CEF_MENU_COLOR_TEXT_ACCELERATOR, 0xFF7DAF5F},
      {CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED, 0xFF379BEB},
      {CEF_MENU_COLOR_BACKGROUND, 0xFFC86414},
      {CEF_MENU_COLOR_BACKGROUND_HOVERED, 0xFF7DAF5F},
  };
  const struct {
    const char* name;
    CefRefPtr<CefMenuModel> menu;
  } menus[] = {{"menu", model}, {"submenu", submenu}, {"submenu's submenu", inner}};
  for (const auto& m : menus)
    for (const auto& e : expected) {
      cef_color_t color = 0;
      // Index -1 reads the colour set for the menu as a whole, not for one entry.
      ASSERT_TRUE(m.menu->GetColorAt(-1, e.type, color));
      EXPECT_EQ(color, e.color) << m.name << ", colour type " << e.type;
    }
}

// A request with a zero size gets 800 by 600, while one with a size at (0, 0) keeps it. In these
// cases only a request at the origin is centred; a non-zero x or y keeps the position uncentred. A
// zero height alone replaces both dimensions with the defaults.
TEST(ViewsWindowRules, FirstBoundsAndMinimumSize) {
  const struct {
    CefRect requested;
    CefRect bounds;
    bool centred;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 800, 600}, true},
      {{0, 0, 640, 480}, {0, 0, 640, 480}, true},
      {{10, 0, 640, 480}, {10, 0, 640, 480}, false},
      {{0, 20, 640, 0}, {0, 20, 800, 600}, false},
  };
  for (const auto& c : cases) {
    bool centred = false;
    const CefRect bounds = ViewsWindowBounds(c.requested, &centred);
    EXPECT_TRUE(bounds == c.bounds) << c.requested.x << "," << c.requested.y << " " << c.requested.width;
    EXPECT_EQ(centred, c.centred) << c.requested.x << "," << c.requested.y;
  }
  // The minimum width is four times the first argument plus the second plus 100; the height is the
  // third argument plus the fourth plus 100.
  const CefSize minimum = ViewsMinimumWindowSize(60, 30, 34, 28);
  EXPECT_EQ(minimum.width, 4 * 60 + 30 + 100);
  EXPECT_EQ(minimum.height, 34 + 100 + 28);
}

// Whichever of the window and the browser goes first, only the second destruction returns true.
// Any later call, of either kind, returns false.
TEST(ViewsRootWindowRules, TheEndIsReportedOnceAfterBothAreGone) {
  for (const bool window_first : {true, false}) {
    ViewsRootWindowLife life;
    EXPECT_FALSE(window_first ? life.OnWindowDestroyed() : life.OnBrowserDestroyed());
    EXPECT_TRUE(window_first ? life.OnBrowserDestroyed() : life.OnWindowDestroyed()) << window_first;
    EXPECT_FALSE(life.OnWindowDestroyed()) << "reported twice";
    EXPECT_FALSE(life.OnBrowserDestroyed()) << "reported twice";
  }
}

TEST(ViewsRootWindowRules, AHiddenWindowFromAnElementGoesUnderItOnItsFirstResize) {
  ViewsResizePlacement placement;
  const CefRect source{500, 100, 200, 30};
  // For a hidden window, Init returns the source element's rectangle and ignores the bounds it was
  // given.
  EXPECT_TRUE(placement.Init(true, source, CefRect{1, 2, 3, 4}) == source);
  CefPoint at;
  // The first resize puts the window under the element, centred on it: x = 500 + (200 - 300) / 2 =
  // 450 and y = 100 + 30 = 130. A second resize is not placed.
  ASSERT_TRUE(placement.Place(CefSize{300, 400}, &at));
  EXPECT_EQ(at.x, 450);
  EXPECT_EQ(at.y, 130);
  EXPECT_FALSE(placement.Place(CefSize{300, 400}, &at)) << "a second resize moved it";
  // A narrower window: the difference is halved toward zero.
  placement.Init(true, source, CefRect());
  // (200 - 101) / 2 = 49.5 is truncated to 49, so x = 500 + 49 = 549.
  ASSERT_TRUE(placement.Place(CefSize{101, 50}, &at));
  EXPECT_EQ(at.x, 549);

  // A window that is not hidden, or a source of zero width or height, keeps the bounds given to
  // Init and is never placed.
  const struct {
    bool hidden;
    CefRect source;
  } unplaced[] = {{false, source}, {true, CefRect{500, 100, 0, 30}}, {true, CefRect{500, 100, 200, 0}}};
  for (const auto& c : unplaced) {
    const CefRect bounds{7, 8, 640, 480};
    EXPECT_TRUE(placement.Init(c.hidden, c.source, bounds) == bounds);
    EXPECT_FALSE(placement.Place(CefSize{300, 400}, &at)) << c.hidden << " " << c.source.width;
  }
}

}  // namespace
