#pragma once
// A context menu under construction: the entries the engine put there
// (native ones, which keep their own action) followed by the program's
// commands, separators, check and radio items and submenus. The layer shows
// the finished model as the page's GTK menu, in the model's colours when
// it has any.
#include <cstdint>
#include <string>
#include <vector>

#include "cef/cef_ref.h"

enum cef_menu_item_type_t {
  MENUITEMTYPE_NONE = 0,
  MENUITEMTYPE_COMMAND,
  MENUITEMTYPE_CHECK,
  MENUITEMTYPE_RADIO,
  MENUITEMTYPE_SEPARATOR,
  MENUITEMTYPE_SUBMENU
};

// A colour as ARGB; 0 is "none set".
typedef uint32_t cef_color_t;

// The colours a menu can be given.
enum cef_menu_color_type_t {
  CEF_MENU_COLOR_TEXT = 0,
  CEF_MENU_COLOR_TEXT_HOVERED,
  CEF_MENU_COLOR_TEXT_ACCELERATOR,
  CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED,
  CEF_MENU_COLOR_BACKGROUND,
  CEF_MENU_COLOR_BACKGROUND_HOVERED,
  CEF_MENU_COLOR_NUM_VALUES,
};

// Context-menu type flags.
enum cef_context_menu_type_flags_t {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

class CefMenuModel : public CefBaseRefCounted {
 public:
  struct Item {
    cef_menu_item_type_t type = MENUITEMTYPE_NONE;
    int command_id = -1;
    std::string label;
    bool checked = false;
    int group_id = -1;
    CefRefPtr<CefMenuModel> submenu;
    // Index of the engine's own entry this item stands for, or -1.
    int native_index = -1;
  };

  static CefRefPtr<CefMenuModel> Create() { return new CefMenuModel(); }

  size_t GetCount() const { return items_.size(); }
  bool Clear() {
    items_.clear();
    return true;
  }
  bool AddSeparator() { return Add(MENUITEMTYPE_SEPARATOR, -1, std::string()); }
  bool AddItem(int command_id, const std::string& label) { return Add(MENUITEMTYPE_COMMAND, command_id, label); }
  bool AddCheckItem(int command_id, const std::string& label) { return Add(MENUITEMTYPE_CHECK, command_id, label); }
  bool AddRadioItem(int command_id, const std::string& label, int group_id) {
    Add(MENUITEMTYPE_RADIO, command_id, label);
    items_.back().group_id = group_id;
    return true;
  }
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const std::string& label) {
    Add(MENUITEMTYPE_SUBMENU, command_id, label);
    items_.back().submenu = new CefMenuModel();
    return items_.back().submenu;
  }
  // Check and radio items only; a radio item checked unchecks its group.
  bool SetChecked(int command_id, bool checked);
  bool IsChecked(int command_id) const;
  int GetCommandIdAt(size_t index) const { return index < items_.size() ? items_[index].command_id : -1; }
  cef_menu_item_type_t GetTypeAt(size_t index) const {
    return index < items_.size() ? items_[index].type : MENUITEMTYPE_NONE;
  }
  std::string GetLabelAt(size_t index) const { return index < items_.size() ? items_[index].label : std::string(); }
  CefRefPtr<CefMenuModel> GetSubMenuAt(size_t index) const {
    return index < items_.size() ? items_[index].submenu : nullptr;
  }
  // The index of the entry with this command in this menu, -1 when absent.
  int GetIndexOf(int command_id) const;
  // Index -1 is the menu's colour for all its entries, the only one the
  // layer shows (it colours whole menus): other indices are refused
  // (false). A colour of 0 leaves GTK's own.
  bool SetColorAt(int index, cef_menu_color_type_t type, cef_color_t color);
  // The colour set for -1, 0 when none is; false for other indices.
  bool GetColorAt(int index, cef_menu_color_type_t type, cef_color_t& color) const;

  const std::vector<Item>& items() const { return items_; }
  // The layer's own: an entry that stands for the engine's entry `index`.
  void AddNative(int index, const std::string& label);

 private:
  bool Add(cef_menu_item_type_t type, int command_id, const std::string& label) {
    Item item;
    item.type = type;
    item.command_id = command_id;
    item.label = label;
    items_.push_back(item);
    return true;
  }
  Item* Find(int command_id);

  std::vector<Item> items_;
  cef_color_t colors_[CEF_MENU_COLOR_NUM_VALUES] = {};
};

class CefContextMenuParams : public CefBaseRefCounted {
 public:
  CefContextMenuParams(int x, int y, int type_flags, std::string link_url, std::string page_url)
      : x_(x), y_(y), type_flags_(type_flags), link_url_(std::move(link_url)), page_url_(std::move(page_url)) {}
  int GetXCoord() const { return x_; }
  int GetYCoord() const { return y_; }
  int GetTypeFlags() const { return type_flags_; }
  std::string GetLinkUrl() const { return link_url_; }
  std::string GetPageUrl() const { return page_url_; }

 private:
  const int x_, y_, type_flags_;
  const std::string link_url_, page_url_;
};
