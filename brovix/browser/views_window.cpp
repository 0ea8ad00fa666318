#include "brovix/browser/views_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <map>

#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/util_gtk.h"
#include "cef/cef_command_line.h"
#include "cef/cef_task.h"
#include "cef/menu_colors_gtk.h"

namespace client {
namespace {

// Object-data key shared by SetViewId and ViewIdOf; the id is stored as a pointer-sized integer.
constexpr char kViewIdKey[] = "views-id";

// A missing global command line reads as the switch being absent.
bool HasGlobalSwitch(const char* name) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
  return command_line && command_line->HasSwitch(name);
}

// Runs the task later: through the program's MainMessageLoop when one exists, otherwise as a task
// on CEF's UI thread.
void PostToMainThread(std::function<void()> task) {
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure(std::move(task));
  else
    CefPostTask(TID_UI, CefCreateClosureTask(std::move(task)));
}

// An id of 0 cannot be told apart from no data at all, which is why ViewIdOf treats 0 as none.
void SetViewId(GtkWidget* widget, int id) { g_object_set_data(G_OBJECT(widget), kViewIdKey, GINT_TO_POINTER(id)); }

// The id of the view a widget belongs to (the page's widget is the browser
// view's), 0 for none.
int ViewIdOf(GtkWidget* widget) {
  // Climbs from the widget through its parents and stops at the first nonzero id, so a child
  // without its own id (the page inside the browser view, the label inside a button) reports the
  // id of the view that contains it.
  for (; widget; widget = gtk_widget_get_parent(widget))
    if (const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kViewIdKey))) return id;
  return 0;
}

using cef_internal::CssColor;

// Each call adds a new provider at application priority; the provider is unreferenced right after
// because the style context keeps its own reference. Parse errors are not reported (no GError is
// passed).
void AddCss(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Panels and windows: their background. Buttons, labels and fields: text
// in the text colour (the highlight when disabled) on the background.
void StylePanel(GtkWidget* widget, const ViewsColors& c) {
  AddCss(widget, "* { background-color: " + CssColor(c.background) + "; background-image: none; }");
}

// The ":disabled" rule is what greys the browse buttons and address entry while they are
// insensitive.
void StyleControl(GtkWidget* widget, const ViewsColors& c) {
  AddCss(widget, "* { color: " + CssColor(c.text) + "; background-color: " + CssColor(c.background) +
                     "; background-image: none; } *:disabled { color: " + CssColor(c.highlight) + "; }");
}

// Recurses into every item's submenu so nested menus get the same colours; the children list
// belongs to the caller and is freed after the loop.
void StyleMenu(GtkWidget* menu, const ViewsColors& c) {
  StylePanel(menu, c);
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l; l = l->next) {
    GtkWidget* item = GTK_WIDGET(l->data);
    AddCss(item, "* { color: " + CssColor(c.text) + "; } *:hover { color: " + CssColor(c.text) +
                     "; background-color: " + CssColor(c.highlight) +
                     "; } accelerator { color: " + CssColor(c.highlight) + "; }");
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) StyleMenu(submenu, c);
  }
  g_list_free(items);
}

// A label of the menus ("E&xit") as GTK writes a mnemonic ("E_xit").
std::string GtkMnemonicLabel(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      out += "__";
    } else if (label[i] == '&') {
      if (i + 1 < label.size() && label[i + 1] == '&') {
        out += '&';
        ++i;
      } else {
        out += '_';
      }
    } else {
      out += label[i];
    }
  }
  return out;
}

// The label of a top menu's button: the mnemonic underlined for the eye
// only, so that GTK does not bind Alt+<key> to it.
std::string UnderlinedMnemonicMarkup(const std::string& label) {
  std::string plain, markup;
  bool underline_next = false, done = false;
  for (size_t i = 0; i < label.size(); ++i) {
    // Only the first mnemonic is taken; `done` blocks any later one.
    if (label[i] == '&' && !done && i + 1 < label.size() && label[i + 1] != '&') {
      underline_next = true;
      continue;
    }
    // The first "&" of a pair is skipped; the second is then examined as an ordinary character on
    // the next pass.
    if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') continue;
    // One character, whole (UTF-8).
    size_t length = 1;
    while (i + length < label.size() && (static_cast<unsigned char>(label[i + length]) & 0xC0) == 0x80) ++length;
    // Escaping each character keeps a literal "<" or "&" in the label from being read as markup by
    // gtk_label_set_markup.
    gchar* escaped = g_markup_escape_text(label.c_str() + i, static_cast<gssize>(length));
    markup += underline_next ? std::string("<u>") + escaped + "</u>" : std::string(escaped);
    g_free(escaped);
    if (underline_next) done = true;
    underline_next = false;
    // Skips the UTF-8 continuation bytes already copied, so a multi-byte letter is underlined and
    // escaped as one unit.
    i += length - 1;
  }
  return markup;
}

using MenuCommand = std::function<void(CefRefPtr<CefMenuModel> model, int command_id)>;

// Per-item data for the "activate" handler: a copy of the command, the model the entry came from
// (the submenu's own model for nested entries) and the entry's id. It is deleted by the destroy
// notify when the handler goes away with its item.
struct MenuItemData {
  MenuCommand command;
  CefRefPtr<CefMenuModel> model;
  int command_id;
};

// A GTK menu with the model's entries; a chosen entry runs `command`.
GtkWidget* BuildMenu(CefRefPtr<CefMenuModel> model, const MenuCommand& command) {
  GtkWidget* menu = gtk_menu_new();
  for (const CefMenuModel::Item& entry : model->items()) {
    GtkWidget* item = nullptr;
    const std::string label = GtkMnemonicLabel(entry.label);
    switch (entry.type) {
      case MENUITEMTYPE_SEPARATOR:
        item = gtk_separator_menu_item_new();
        break;
      case MENUITEMTYPE_CHECK:
      case MENUITEMTYPE_RADIO:
        item = gtk_check_menu_item_new_with_mnemonic(label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
        break;
      default:
        item = gtk_menu_item_new_with_mnemonic(label.c_str());
        break;
    }
    if (entry.type == MENUITEMTYPE_SUBMENU && entry.submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), BuildMenu(entry.submenu, command));
    } else if (entry.type != MENUITEMTYPE_SEPARATOR) {
      // Shows Alt+X beside Exit as accelerator text only; no accelerator group is bound here, so
      // the key itself has to be handled through the window's key path.
      if (entry.command_id == kViewsExitCommand)
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), GDK_KEY_x, GDK_MOD1_MASK);
      g_signal_connect_data(
          item, "activate",
          G_CALLBACK(+[](GtkMenuItem*, MenuItemData* data) { data->command(data->model, data->command_id); }),
          new MenuItemData{command, model, entry.command_id},
          [](gpointer data, GClosure*) { delete static_cast<MenuItemData*>(data); }, static_cast<GConnectFlags>(0));
    }
    // Every item, separators included, is named after its command id.
    gtk_widget_set_name(item, ("menu-item-" + std::to_string(entry.command_id)).c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// Key events as the rules read them.
ViewsKeyEvent ToViewsKey(const GdkEventKey* event) {
  ViewsKeyEvent key;
  // Press and release arrive through the same handler, so the type is taken from the event.
  key.type = event->type == GDK_KEY_RELEASE ? ViewsKeyEvent::kKeyUp : ViewsKeyEvent::kKeyDown;
  switch (event->keyval) {
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
      key.key_code = kKeyAlt;
      break;
    case GDK_KEY_Escape:
      key.key_code = kKeyEscape;
      break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      key.key_code = kKeyReturn;
      break;
    case GDK_KEY_Left:
      key.key_code = kKeyLeft;
      break;
    case GDK_KEY_Right:
      key.key_code = kKeyRight;
      break;
    default: {
      const guint32 c = gdk_keyval_to_unicode(event->keyval);
      if (c >= 'a' && c <= 'z')
        key.key_code = static_cast<int>(c - 'a' + 'A');
      else if (c >= 'A' && c <= 'Z')
        key.key_code = static_cast<int>(c);
    }
  }
  // The typed character is kept whether or not a key code was found, and is 0 for keyvals with no
  // Unicode value.
  key.character = gdk_keyval_to_unicode(event->keyval);
  key.modifiers = GetCefKeyboardModifiers(event->state, event->keyval);
  return key;
}

}  // namespace

// The menu bar's buttons, in a horizontal box above the toolbar. Each
// button's menu is built from its model when it opens.
class ViewsWindow::MenuBarPanel : public ViewsMenuBar::Panel {
 public:
  // The box is ref-sunk so the panel holds its own reference whether or not it has been packed
  // into the window; the destructor drops it. A null `colors` means no styling anywhere on the
  // panel.
  MenuBarPanel(ViewsMenuBar* bar, const ViewsColors* colors)
      : bar_(bar), colors_(colors), box_(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0)) {
    g_object_ref_sink(box_);
    gtk_widget_set_name(box_, "menu-bar");
    if (colors_) StylePanel(box_, *colors_);
  }
  // Disconnecting every handler whose data is this panel keeps GTK from calling into it after it
  // is gone; built menus are destroyed here because they are attached to buttons rather than
  // packed into the box.
  ~MenuBarPanel() override {
    for (auto& entry : buttons_) {
      g_signal_handlers_disconnect_by_data(entry.second.button, this);
      if (entry.second.menu) {
        g_signal_handlers_disconnect_by_data(entry.second.menu, this);
        gtk_widget_destroy(entry.second.menu);
      }
    }
    g_object_unref(box_);
  }
  GtkWidget* box() const { return box_; }
  // Null for an id that has no button.
  GtkWidget* button(int id) const {
    auto found = buttons_.find(id);
    return found == buttons_.end() ? nullptr : found->second.button;
  }

  // The button starts unfocusable, and its menu is not built until ShowMenu. The id is stored
  // twice: as the view id for focus mapping and as "menu-id" for OnClicked and OnDeactivate.
  void AddMenuButton(int id, const std::string& label, CefRefPtr<CefMenuModel> model) override {
    GtkWidget* button = gtk_button_new();
    GtkWidget* text = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(text), UnderlinedMnemonicMarkup(label).c_str());
    gtk_container_add(GTK_CONTAINER(button), text);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_name(button, ("menu-bar-" + std::to_string(id)).c_str());
    gtk_widget_set_can_focus(button, FALSE);
    SetViewId(button, id);
    g_object_set_data(G_OBJECT(button), "menu-id", GINT_TO_POINTER(id));
    if (colors_) StyleControl(button, *colors_);
    g_signal_connect(button, "clicked", G_CALLBACK(OnClicked), this);
    gtk_box_pack_start(GTK_BOX(box_), button, FALSE, FALSE, 0);
    gtk_widget_show_all(button);
    buttons_[id] = Button{button, nullptr, model};
  }
  // open_id_ is set by ShowMenu and cleared by OnDeactivate, so this reads true only while that
  // button's menu is up.
  bool IsButtonPressed(int id) const override { return open_id_ == id; }
  bool IsButtonFocusable(int id) const override { return button(id) && gtk_widget_get_can_focus(button(id)); }
  void SetButtonFocusable(int id, bool focusable) override {
    if (GtkWidget* b = button(id)) gtk_widget_set_can_focus(b, focusable);
  }
  void FocusButton(int id) override {
    if (GtkWidget* b = button(id)) gtk_widget_grab_focus(b);
  }
  // Any open menu is closed first, which runs OnDeactivate and clears open_id_; only then is the
  // new id stored. The old menu of this button is disconnected before being destroyed so its
  // teardown reports no closing. The menu is rebuilt from the model on every opening, so model
  // changes show up; chosen commands reach the bar with event flags 0.
  void ShowMenu(int id) override {
    auto found = buttons_.find(id);
    if (found == buttons_.end()) return;
    CancelMenu();
    Button& entry = found->second;
    if (entry.menu) {
      g_signal_handlers_disconnect_by_data(entry.menu, this);
      gtk_widget_destroy(entry.menu);
    }
    entry.menu = BuildMenu(entry.model, [this](CefRefPtr<CefMenuModel> model, int command_id) {
      bar_->ExecuteCommand(model, command_id, 0);
    });
    if (colors_) StyleMenu(entry.menu, *colors_);
    gtk_widget_set_name(entry.menu, ("menu-" + std::to_string(id)).c_str());
    gtk_menu_attach_to_widget(GTK_MENU(entry.menu), entry.button, nullptr);
    g_signal_connect(entry.menu, "deactivate", G_CALLBACK(OnDeactivate), this);
    g_signal_connect(entry.menu, "key-press-event", G_CALLBACK(OnMenuKey), this);
    g_signal_connect(entry.menu, "motion-notify-event", G_CALLBACK(OnMenuMotion), this);
    open_id_ = id;
    // The CHECKED state draws the button as pressed while its menu is open; OnDeactivate removes
    // it.
    gtk_widget_set_state_flags(entry.button, GTK_STATE_FLAG_CHECKED, FALSE);
    gtk_menu_popup_at_widget(GTK_MENU(entry.menu), entry.button, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             nullptr);
    // After keyboard navigation the first entry is selected at once so arrows and Return act on
    // it.
    if (bar_->last_nav_with_keyboard()) gtk_menu_shell_select_first(GTK_MENU_SHELL(entry.menu), FALSE);
  }
  // Nothing happens when no menu is open, since open_id_ 0 matches no button as long as no button
  // uses id 0.
  void CancelMenu() override {
    auto found = buttons_.find(open_id_);
    if (found == buttons_.end() || !found->second.menu) return;
    // Closing runs OnDeactivate, which reports it.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(found->second.menu));
  }
  // False while the box has no GdkWindow or is unmapped. A box without its own window is allocated
  // relative to its parent's window, so its allocation is added. Example: window origin (100, 50),
  // allocation (0, 30), screen point (120, 90) gives panel point (20, 10).
  bool ScreenToPanel(int screen_x, int screen_y, int* x, int* y) const override {
    GdkWindow* window = gtk_widget_get_window(box_);
    if (!window || !gtk_widget_get_mapped(box_)) return false;
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(window, &origin_x, &origin_y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(box_, &allocation);
    if (!gtk_widget_get_has_window(box_)) {
      origin_x += allocation.x;
      origin_y += allocation.y;
    }
    *x = screen_x - origin_x;
    *y = screen_y - origin_y;
    return true;
  }
  // Half-open rectangle over the box's allocated size.
  bool PanelContains(int x, int y) const override {
    return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(box_) && y < gtk_widget_get_allocated_height(box_);
  }
  // The button's origin is translated into box coordinates; false for an unknown id or when GTK
  // cannot translate (for example before realization). Example: left 40 and width 50 cover x from
  // 40 to 89.
  bool ButtonContains(int id, int x, int y) const override {
    GtkWidget* b = button(id);
    int left = 0, top = 0;
    if (!b || !gtk_widget_translate_coordinates(b, box_, 0, 0, &left, &top)) return false;
    return x >= left && y >= top && x < left + gtk_widget_get_allocated_width(b) &&
           y < top + gtk_widget_get_allocated_height(b);
  }

 private:
  // `menu` stays null until the button's menu is first shown; `model` is what every opening
  // rebuilds from.
  struct Button {
    GtkWidget* button;
    GtkWidget* menu;
    CefRefPtr<CefMenuModel> model;
  };

  static void OnClicked(GtkWidget* button, MenuBarPanel* self) {
    self->bar_->OnMenuButtonPressed(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "menu-id")));
  }
  // open_id_ is cleared only when the closing menu belongs to the button marked open, so a
  // deactivate from another button's menu leaves the current one marked. Only top menus are
  // connected here, so the bar always hears `is_submenu` false from this handler.
  static void OnDeactivate(GtkWidget* menu, MenuBarPanel* self) {
    GtkWidget* button = gtk_menu_get_attach_widget(GTK_MENU(menu));
    if (button) gtk_widget_unset_state_flags(button, GTK_STATE_FLAG_CHECKED);
    if (button && GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "menu-id")) == self->open_id_) self->open_id_ = 0;
    self->bar_->OnMenuClosed(false);
  }
  // Right on an entry without a submenu, or Left in a top menu: the next
  // top menu that way. Right on an entry with a submenu opens that.
  static gboolean OnMenuKey(GtkWidget* menu, GdkEventKey* event, MenuBarPanel* self) {
    const bool right = event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right;
    const bool left = event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left;
    if (!right && !left) return FALSE;
    const bool rtl = gtk_widget_get_direction(menu) == GTK_TEXT_DIR_RTL;
    GtkWidget* selected = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    const bool opens_submenu = right != rtl;
    if (opens_submenu && selected && gtk_menu_item_get_submenu(GTK_MENU_ITEM(selected))) return FALSE;
    // A reference to the bar is held across the call, which may close and reopen menus.
    CefRefPtr<ViewsMenuBar> bar(self->bar_);
    bar->OnUnhandledArrow(right, rtl);
    // TRUE stops GTK from also acting on the arrow.
    return TRUE;
  }
  // Motion inside the menu's own popup window is ignored; outside it, or when no window is found,
  // the screen point goes to the bar, which can match it against the buttons. FALSE lets GTK still
  // handle the motion.
  static gboolean OnMenuMotion(GtkWidget* menu, GdkEventMotion* event, MenuBarPanel* self) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(menu);
    GdkWindow* window = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
    if (window) {
      int x = 0, y = 0;
      gdk_window_get_origin(window, &x, &y);
      const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
      const int px = static_cast<int>(event->x_root), py = static_cast<int>(event->y_root);
      if (px >= x && py >= y && px < x + width && py < y + height) return FALSE;
    }
    CefRefPtr<ViewsMenuBar> bar(self->bar_);
    bar->OnMouseOutsideMenu(static_cast<int>(event->x_root), static_cast<int>(event->y_root));
    return FALSE;
  }

  // The bar is not owned; `colors_` points at the window's colours or is null.
  ViewsMenuBar* const bar_;
  const ViewsColors* const colors_;
  GtkWidget* const box_;
  std::map<int, Button> buttons_;
  // 0 means no menu is open.
  int open_id_ = 0;
};

// Every pointer starts null; OnWindowDestroyed swaps in a fresh struct, so calls after destruction
// find nulls.
struct ViewsWindow::Widgets {
  GtkWidget* box = nullptr;
  GtkWidget* browser_view = nullptr;
  GtkWidget* toolbar = nullptr;
  GtkWidget* back = nullptr;
  GtkWidget* forward = nullptr;
  GtkWidget* reload = nullptr;
  GtkWidget* stop = nullptr;
  GtkWidget* address = nullptr;
  GtkWidget* menu_button = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkWidget* menu_button_menu = nullptr;
  GtkWidget* page = nullptr;  // the browser's own widget
};

// The panel factory captures pointers to colors_ and styled_ rather than their values because both
// are filled in at the end of this constructor, while the factory only runs later, when
// BuildControls first asks for the panel.
ViewsWindow::ViewsWindow(Delegate* delegate)
    : delegate_(delegate), frameless_switch_(HasGlobalSwitch("hide-frame")), widgets_(new Widgets()) {
  if (!HasGlobalSwitch("hide-top-menu")) {
    const ViewsColors* colors = &colors_;
    const bool* styled = &styled_;
    menu_bar_ = new ViewsMenuBar(this, [colors, styled](ViewsMenuBar* bar) {
      return std::make_unique<MenuBarPanel>(bar, *styled ? colors : nullptr);
    });
  }
  // The style is the process's one, from the main context's background.
  if (MainContext* context = MainContext::Get()) styled_ = ViewsColorsFor(context->GetBackgroundColor(), &colors_);
}

ViewsWindow::~ViewsWindow() = default;

// When OnWindowCreated produced no GTK window, the object is returned without a browser. The
// browser is created synchronously as a child of the browser-view event box.
CefRefPtr<ViewsWindow> ViewsWindow::Create(Delegate* delegate, CefRefPtr<CefClient> client, const std::string& url,
                                           const CefBrowserSettings& settings,
                                           CefRefPtr<CefRequestContext> request_context) {
  CefRefPtr<ViewsWindow> window = new ViewsWindow(delegate);
  window->OnWindowCreated();
  if (!window->window_) return window;
  CefWindowInfo info;
  info.parent = window->widgets_->browser_view;
  info.request_context = request_context;
  window->TakeBrowser(CefBrowserHost::CreateBrowserSync(info, client, url, settings));
  return window;
}

// An existing browser's widget is moved from wherever it is into this window's browser view before
// the window takes the browser.
CefRefPtr<ViewsWindow> ViewsWindow::CreateForBrowser(Delegate* delegate, CefRefPtr<CefBrowser> browser) {
  CefRefPtr<ViewsWindow> window = new ViewsWindow(delegate);
  window->OnWindowCreated();
  if (!window->window_) return window;
  if (GtkWidget* view = browser ? browser->GetHost()->GetViewHandle() : nullptr)
    MoveWidgetInto(view, window->widgets_->browser_view);
  window->TakeBrowser(browser);
  return window;
}

// A null browser or a browser without a view leaves `page` null, which lets the delete-event
// handler close the window directly.
void ViewsWindow::TakeBrowser(CefRefPtr<CefBrowser> browser) {
  browser_ = browser;
  GtkWidget* page = browser ? browser->GetHost()->GetViewHandle() : nullptr;
  if (!page) return;
  widgets_->page = page;
  gtk_widget_show(page);
  // A Views window closes when the browser it shows has gone.
  g_signal_connect(page, "destroy", G_CALLBACK(+[](GtkWidget*, ViewsWindow* self) { self->OnBrowserViewGone(); }),
                   this);
}

// `self_` is set here and cleared as the last step of OnWindowDestroyed. Without controls the menu
// bar is dropped before ViewsWindowKeys learns whether one exists, and the delegate is notified
// before the window is sized, built or shown.
void ViewsWindow::OnWindowCreated() {
  self_ = this;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  SetViewId(window_, kViewsWindowId);
  gtk_widget_set_name(window_, "views-window");
  with_controls_ = delegate_->HasControls();
  with_extension_ = delegate_->HasExtension();
  if (!with_controls_) menu_bar_ = nullptr;
  keys_.reset(new ViewsWindowKeys(with_controls_, with_extension_, menu_bar_ != nullptr));
  delegate_->NotifyWindowCreated(this);

  bool centred = false;
  const CefRect bounds = ViewsWindowBounds(delegate_->GetInitialBounds(), &centred);
  gtk_window_set_default_size(GTK_WINDOW(window_), bounds.width, bounds.height);
  if (centred)
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  else
    gtk_window_move(GTK_WINDOW(window_), bounds.x, bounds.y);
  // Extension windows and the "hide-frame" switch both remove decorations; extension windows also
  // cannot be resized.
  if (frameless_switch_ || with_extension_) gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  if (with_extension_) gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  if (styled_) StylePanel(window_, colors_);

  // The two pixels of spacing separate menu bar, toolbar and page only when there are controls.
  widgets_->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, with_controls_ ? 2 : 0);
  gtk_container_add(GTK_CONTAINER(window_), widgets_->box);
  widgets_->browser_view = gtk_event_box_new();
  gtk_widget_set_name(widgets_->browser_view, "browser-view");
  SetViewId(widgets_->browser_view, kViewsBrowserViewId);
  if (with_controls_) {
    BuildControls();
  } else if (!with_extension_) {
    // A plain window without controls still gets a 100 by 100 minimum for its page.
    gtk_widget_set_size_request(widgets_->browser_view, 100, 100);
  }
  // Packed last with expand and fill, the browser view sits below the bars and takes all the
  // remaining height.
  gtk_box_pack_start(GTK_BOX(widgets_->box), widgets_->browser_view, TRUE, TRUE, 0);
  gtk_widget_show_all(widgets_->box);

  // Trace: with a browser and its page, the browser is asked to close and TRUE keeps the window;
  // the page's later destruction runs OnBrowserViewGone, which destroys the window. Without them,
  // FALSE lets GTK destroy the window now.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, ViewsWindow* self) -> gboolean {
                     // Closing asks the browser first; its going closes the window.
                     CefRefPtr<ViewsWindow> keep(self);
                     if (!self->browser_ || !self->widgets_->page) return FALSE;
                     self->browser_->GetHost()->CloseBrowser(false);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, ViewsWindow* self) { self->OnWindowDestroyed(); }),
                   this);
  // TRUE from OnKey stops GTK from passing the key on to the focused widget.
  auto on_key = +[](GtkWidget*, GdkEventKey* event, ViewsWindow* self) -> gboolean {
    CefRefPtr<ViewsWindow> keep(self);
    return self->OnKey(ToViewsKey(event)) ? TRUE : FALSE;
  };
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "key-release-event", G_CALLBACK(on_key), this);
  // GTK passes a null widget when the focus is cleared; OnFocusChanged ignores that.
  g_signal_connect(window_, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* widget, ViewsWindow* self) {
                     CefRefPtr<ViewsWindow> keep(self);
                     self->OnFocusChanged(widget);
                   }),
                   this);

  if (!delegate_->StartsHidden()) Show();
}

// The menu button's menu and the bar's "Tests" menu hold the same test items, and both offer Exit.
// The bar's box is packed before the toolbar, so it sits above it; the cast relies on the panel
// coming from this window's own factory. The minimum size is set only after every toolbar widget
// exists.
void ViewsWindow::BuildControls() {
  // The menu button's menu: the test items in a submenu, then Exit.
  menu_button_model_ = CefMenuModel::Create();
  CefRefPtr<CefMenuModel> tests = menu_button_model_->AddSubMenu(0, "&Tests");
  for (const ViewsMenuItem& item : kViewsTestItems) tests->AddItem(item.command_id, item.label);
  menu_button_model_->AddItem(kViewsExitCommand, kViewsExitLabel);
  if (menu_bar_) {
    menu_bar_->CreateMenuModel("&File")->AddItem(kViewsExitCommand, kViewsExitLabel);
    CefRefPtr<CefMenuModel> bar_tests = menu_bar_->CreateMenuModel("&Tests");
    for (const ViewsMenuItem& item : kViewsTestItems) bar_tests->AddItem(item.command_id, item.label);
    widgets_->menu_bar = static_cast<MenuBarPanel*>(menu_bar_->GetMenuPanel())->box();
    gtk_box_pack_start(GTK_BOX(widgets_->box), widgets_->menu_bar, FALSE, FALSE, 0);
  }

  GtkWidget* toolbar = widgets_->toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(toolbar, "toolbar");
  if (styled_) StylePanel(toolbar, colors_);
  AddBrowseButtons(toolbar);
  AddAddressBar(toolbar);
  AddMenuButton(toolbar);
  gtk_box_pack_start(GTK_BOX(widgets_->box), toolbar, FALSE, FALSE, 0);
  SetMinimumSize();
}

// Back, Forward, Reload and Stop, all of one size, disabled until the
// browser says what it can do.
void ViewsWindow::AddBrowseButtons(GtkWidget* toolbar) {
  GtkSizeGroup* same_size = gtk_size_group_new(GTK_SIZE_GROUP_BOTH);
  const struct {
    const char* label;
    const char* name;
    int id;
    GtkWidget** field;
  } buttons[] = {
      {"Back", "back", kViewsBackButtonId, &widgets_->back},
      {"Forward", "forward", kViewsForwardButtonId, &widgets_->forward},
      {"Reload", "reload", kViewsReloadButtonId, &widgets_->reload},
      {"Stop", "stop", kViewsStopButtonId, &widgets_->stop},
  };
  for (const auto& b : buttons) {
    GtkWidget* button = gtk_button_new_with_label(b.label);
    gtk_widget_set_name(button, b.name);
    SetViewId(button, b.id);
    gtk_widget_set_sensitive(button, FALSE);
    gtk_widget_set_can_focus(button, FALSE);
    // Framed only without a colour style.
    if (styled_) {
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      StyleControl(button, colors_);
    }
    // One handler serves all four buttons and picks the action by the view id set on the clicked
    // button; without a browser a click does nothing.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* button, ViewsWindow* self) {
                       CefRefPtr<CefBrowser> browser = self->browser_;
                       if (!browser) return;
                       switch (ViewIdOf(button)) {
                         case kViewsBackButtonId:
                           browser->GoBack();
                           break;
                         case kViewsForwardButtonId:
                           browser->GoForward();
                           break;
                         case kViewsStopButtonId:
                           browser->StopLoad();
                           break;
                         case kViewsReloadButtonId:
                           browser->Reload();
                           break;
                       }
                     }),
                     this);
    gtk_size_group_add_widget(same_size, button);
    gtk_box_pack_start(GTK_BOX(toolbar), button, FALSE, FALSE, 0);
    *b.field = button;
  }
  g_object_unref(same_size);
}

// A width of one character keeps the entry's own request small, and expand and fill stretch it
// across the free toolbar space. It stays insensitive until SetLoadingState.
void ViewsWindow::AddAddressBar(GtkWidget* toolbar) {
  GtkWidget* address = widgets_->address = gtk_entry_new();
  gtk_widget_set_name(address, "address");
  SetViewId(address, kViewsUrlBarId);
  gtk_entry_set_width_chars(GTK_ENTRY(address), 1);
  gtk_widget_set_sensitive(address, FALSE);
  if (styled_) StyleControl(address, colors_);
  // Return loads what was typed; an empty field loads nothing.
  g_signal_connect(address, "activate", G_CALLBACK(+[](GtkEntry* entry, ViewsWindow* self) {
                     const std::string text = gtk_entry_get_text(entry);
                     if (self->browser_ && !text.empty()) self->browser_->GetMainFrame()->LoadURL(text);
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(toolbar), address, TRUE, TRUE, 0);
}

// The icon comes from the delegate's image cache at scale 1.0 when there is one, otherwise from
// the "open-menu-symbolic" theme icon. Packed at the end, the button sits at the toolbar's right
// edge.
void ViewsWindow::AddMenuButton(GtkWidget* toolbar) {
  GtkWidget* menu_button = widgets_->menu_button = gtk_button_new();
  gtk_widget_set_name(menu_button, "menu-button");
  SetViewId(menu_button, kViewsMenuButtonId);
  gtk_widget_set_can_focus(menu_button, FALSE);
  GtkWidget* icon = nullptr;
  CefRefPtr<ImageCache> cache = delegate_->GetImageCache();
  if (CefRefPtr<CefImage> image = cache ? cache->GetCachedImage("menu_icon") : nullptr) {
    if (GdkPixbuf* pixbuf = image->GetPixbuf(1.0f, nullptr, nullptr, nullptr)) {
      icon = gtk_image_new_from_pixbuf(pixbuf);
      g_object_unref(pixbuf);
    }
  }
  if (!icon) icon = gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON);
  gtk_button_set_image(GTK_BUTTON(menu_button), icon);
  gtk_button_set_relief(GTK_BUTTON(menu_button), GTK_RELIEF_NONE);
  if (styled_) StyleControl(menu_button, colors_);
  g_signal_connect(menu_button, "clicked",
                   G_CALLBACK(+[](GtkWidget*, ViewsWindow* self) { self->ShowMenuButtonMenu(); }), this);
  gtk_box_pack_end(GTK_BOX(toolbar), menu_button, FALSE, FALSE, 0);
}

// The toolbar and menu bar are shown first so they are measured as visible widgets; natural sizes
// are used, and Back's width stands for all four browse buttons through their size group.
void ViewsWindow::SetMinimumSize() {
  // The smallest window: the browse buttons, the menu button and the bars
  // with 100 pixels of page each way.
  int back_width = 0, menu_width = 0, toolbar_height = 0, bar_height = 0, unused = 0;
  gtk_widget_show_all(widgets_->toolbar);
  gtk_widget_get_preferred_width(widgets_->back, &unused, &back_width);
  gtk_widget_get_preferred_width(widgets_->menu_button, &unused, &menu_width);
  gtk_widget_get_preferred_height(widgets_->toolbar, &unused, &toolbar_height);
  if (widgets_->menu_bar) {
    gtk_widget_show_all(widgets_->menu_bar);
    gtk_widget_get_preferred_height(widgets_->menu_bar, &unused, &bar_height);
  }
  const CefSize minimum = ViewsMinimumWindowSize(back_width, menu_width, toolbar_height, bar_height);
  GdkGeometry hints{};
  hints.min_width = minimum.width;
  hints.min_height = minimum.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// The menu is rebuilt on every click and the previous one destroyed. The command callback holds a
// reference to the window, so it stays alive while the menu exists. South-east to north-east
// gravity opens the menu below the button, aligned to its right edge.
void ViewsWindow::ShowMenuButtonMenu() {
  if (!widgets_->menu_button || !menu_button_model_) return;
  if (widgets_->menu_button_menu) gtk_widget_destroy(widgets_->menu_button_menu);
  CefRefPtr<ViewsWindow> self(this);
  widgets_->menu_button_menu = BuildMenu(
      menu_button_model_, [self](CefRefPtr<CefMenuModel>, int command_id) { self->ExecuteCommand(command_id); });
  if (styled_) StyleMenu(widgets_->menu_button_menu, colors_);
  gtk_widget_set_name(widgets_->menu_button_menu, "menu-button-menu");
  gtk_menu_attach_to_widget(GTK_MENU(widgets_->menu_button_menu), widgets_->menu_button, nullptr);
  gtk_menu_popup_at_widget(GTK_MENU(widgets_->menu_button_menu), widgets_->menu_button, GDK_GRAVITY_SOUTH_EAST,
                           GDK_GRAVITY_NORTH_EAST, nullptr);
}

// The bar's delegate path ignores the model and event flags, so its commands end in the same place
// as the menu button's.
void ViewsWindow::ExecuteMenuBarCommand(CefRefPtr<CefMenuModel>, int command_id, int) { ExecuteCommand(command_id); }

// With no delegate (after DetachAndDestroy) every command is dropped, as are ids that are neither
// Exit nor in the tests range.
void ViewsWindow::ExecuteCommand(int command_id) {
  if (!delegate_) return;
  if (command_id == kViewsExitCommand)
    delegate_->OnExitCommand();
  else if (command_id >= kViewsTestsFirstCommand && command_id <= kViewsTestsLastCommand)
    delegate_->OnTestCommand(command_id);
}

// Every press and release passes through ViewsWindowKeys; only its answer decides what happens
// here.
bool ViewsWindow::OnKey(const ViewsKeyEvent& key) {
  if (!window_ || !keys_) return false;
  const ViewsWindowKeys::Answer answer = keys_->OnKeyEvent(key);
  using Action = ViewsWindowKeys::Action;
  switch (answer.action) {
    case Action::kNone:
      return false;
    case Action::kClose:
      gtk_window_close(GTK_WINDOW(window_));
      return true;
    case Action::kExit:
      ExecuteCommand(kViewsExitCommand);
      return true;
    case Action::kMenusFocusOn:
      SetMenuFocusable(true);
      return true;
    case Action::kMenusFocusOff:
      SetMenuFocusable(false);
      // Focus goes back to the browser or the address entry as the answer names; any other
      // focus_view leaves the focus where it is.
      if (answer.focus_view == kViewsBrowserViewId && browser_)
        browser_->GetHost()->SetFocus(true);
      else if (answer.focus_view == kViewsUrlBarId && widgets_->address)
        gtk_widget_grab_focus(widgets_->address);
      return true;
    case Action::kOfferToMenuBar:
      // Not taken when there is no menu bar.
      return menu_bar_ && menu_bar_->OnKeyEvent(key);
  }
  return false;
}

void ViewsWindow::SetMenuFocusable(bool focusable) {
  if (!with_controls_ || !keys_) return;
  // Set first: taking the focus below is the menus' own.
  keys_->SetMenuHasFocus(focusable);
  // Without a bar, the toolbar's menu button plays the part of the menus.
  if (menu_bar_) {
    menu_bar_->SetMenuFocusable(focusable);
  } else if (widgets_->menu_button) {
    gtk_widget_set_can_focus(widgets_->menu_button, focusable);
    if (focusable) gtk_widget_grab_focus(widgets_->menu_button);
  }
}

// OnFocus returning true makes the menus unfocusable again. Because ViewIdOf climbs to the browser
// view, focus in the page also notifies the delegate that the window is active.
void ViewsWindow::OnFocusChanged(GtkWidget* widget) {
  if (!keys_ || !widget) return;
  const int id = ViewIdOf(widget);
  if (keys_->OnFocus(id)) SetMenuFocusable(false);
  if (id == kViewsBrowserViewId && delegate_) delegate_->NotifyWindowActivated(this);
}

// The references are dropped at once, but the window is destroyed from a posted task. The task
// holds a reference and checks window_ again, since the window may be destroyed in between.
void ViewsWindow::OnBrowserViewGone() {
  widgets_->page = nullptr;
  browser_ = nullptr;
  if (!window_) return;
  // Not from inside the browser's own teardown.
  CefRefPtr<ViewsWindow> self(this);
  PostToMainThread([self] {
    if (self->window_) gtk_widget_destroy(self->window_);
  });
}

// The local reference keeps the object alive through the delegate's notice and the clearing of
// self_, either of which may drop the other references. Disconnecting the page's handlers keeps
// its later destruction from calling OnBrowserViewGone; the empty Widgets and the null window_
// turn every later public call into a no-op.
void ViewsWindow::OnWindowDestroyed() {
  CefRefPtr<ViewsWindow> keep(this);
  if (widgets_->page) g_signal_handlers_disconnect_by_data(widgets_->page, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  if (widgets_->menu_button_menu) gtk_widget_destroy(widgets_->menu_button_menu);
  if (menu_bar_) menu_bar_->Reset();
  menu_button_model_ = nullptr;
  browser_ = nullptr;
  window_ = nullptr;
  widgets_.reset(new Widgets());
  if (delegate_) delegate_->NotifyWindowDestroyed(this);
  self_ = nullptr;
}

// The delegate is cleared first so the destroy handler neither notifies it nor forwards commands.
void ViewsWindow::DetachAndDestroy() {
  delegate_ = nullptr;
  if (window_) gtk_widget_destroy(window_);
}

// Presenting raises the window; the browser then gets the keyboard focus.
void ViewsWindow::Show() {
  if (!window_) return;
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  if (browser_) browser_->GetHost()->SetFocus(true);
}

void ViewsWindow::Hide() {
  if (window_) gtk_widget_hide(window_);
}

void ViewsWindow::Minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}

void ViewsWindow::Maximize() {
  if (window_) gtk_window_maximize(GTK_WINDOW(window_));
}

// Width and height are raised to at least 1 because gtk_window_resize does not accept zero or
// negative sizes.
void ViewsWindow::SetBounds(const CefRect& bounds) {
  if (!window_) return;
  gtk_window_move(GTK_WINDOW(window_), bounds.x, bounds.y);
  gtk_window_resize(GTK_WINDOW(window_), std::max(bounds.width, 1), std::max(bounds.height, 1));
}

// The browser view's request is set, then a 1 by 1 resize lets GTK grow the window only to what
// its content needs: a 300 by 200 request yields 300 by 200 of page plus whatever bars the window
// has.
void ViewsWindow::SetBrowserSize(const CefSize& size, bool has_position, const CefPoint& position) {
  if (!window_ || !widgets_->browser_view) return;
  gtk_widget_set_size_request(widgets_->browser_view, size.width, size.height);
  // The window shrinks to what its content asks for.
  gtk_window_resize(GTK_WINDOW(window_), 1, 1);
  if (has_position) gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
}

// `force` is passed on to the browser; without a browser nothing happens.
void ViewsWindow::Close(bool force) {
  if (!window_ || !browser_) return;
  browser_->GetHost()->CloseBrowser(force);
}

void ViewsWindow::SetAddress(const std::string& url) {
  if (window_ && with_controls_ && widgets_->address) gtk_entry_set_text(GTK_ENTRY(widgets_->address), url.c_str());
}

void ViewsWindow::SetTitle(const std::string& title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void ViewsWindow::SetFavicon(CefRefPtr<CefImage> image) {
  if (!window_ || !image) return;
  if (GdkPixbuf* pixbuf = image->GetPixbuf(1.0f, nullptr, nullptr, nullptr)) {
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
}

void ViewsWindow::SetFullscreen(bool fullscreen) {
  if (!window_) return;
  // Only the toolbar is hidden in fullscreen and shown again on leaving it; its visibility is
  // changed only when it differs from what is wanted.
  if (with_controls_ && widgets_->toolbar && gtk_widget_get_visible(widgets_->toolbar) == fullscreen)
    gtk_widget_set_visible(widgets_->toolbar, !fullscreen);
  fullscreen ? gtk_window_fullscreen(GTK_WINDOW(window_)) : gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void ViewsWindow::SetAlwaysOnTop(bool on_top) {
  if (window_) gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
}

// Reload and Stop are enabled in turn by the loading state; the address entry becomes editable on
// the first call and stays so.
void ViewsWindow::SetLoadingState(bool is_loading, bool can_go_back, bool can_go_forward) {
  if (!window_ || !with_controls_ || !widgets_->address) return;
  gtk_widget_set_sensitive(widgets_->back, can_go_back);
  gtk_widget_set_sensitive(widgets_->forward, can_go_forward);
  gtk_widget_set_sensitive(widgets_->reload, !is_loading);
  gtk_widget_set_sensitive(widgets_->stop, is_loading);
  gtk_widget_set_sensitive(widgets_->address, TRUE);
}

// The direction argument is not used; focus always goes to the address entry when there is one.
void ViewsWindow::TakeFocus(bool) {
  if (window_ && with_controls_ && widgets_->address) gtk_widget_grab_focus(widgets_->address);
}

// Context menus take the window's colours only when a style was found.
void ViewsWindow::OnBeforeContextMenu(CefRefPtr<CefMenuModel> model) {
  if (window_ && styled_) SetViewsMenuColors(model, colors_);
}

}  // namespace client
