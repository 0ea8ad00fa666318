/*
 * Finds, checks and colours the entries of a context-menu model. Lookups by command match only the
 * program's own entries, never those standing for the engine's (native_index 0 or more), and the
 * first match wins when a command id repeats. Colours belong to the whole menu, index -1, so
 * colors_ holds one value per colour type.
 */
#include "cef/cef_menu_model.h"

CefMenuModel::Item* CefMenuModel::Find(int command_id) {
  for (Item& item : items_)
    if (item.command_id == command_id && item.native_index < 0) return &item;
  return nullptr;
}

bool CefMenuModel::SetChecked(int command_id, bool checked) {
  Item* item = Find(command_id);
  if (!item || (item->type != MENUITEMTYPE_CHECK && item->type != MENUITEMTYPE_RADIO)) return false;
  // Checking a radio item first unchecks every radio item in its group in this menu, itself
  // included; unchecking leaves the others as they are.
  if (item->type == MENUITEMTYPE_RADIO && checked)
    for (Item& other : items_)
      if (other.type == MENUITEMTYPE_RADIO && other.group_id == item->group_id) other.checked = false;
  item->checked = checked;
  return true;
}

bool CefMenuModel::IsChecked(int command_id) const {
  for (const Item& item : items_)
    if (item.command_id == command_id && item.native_index < 0) return item.checked;
  return false;
}

int CefMenuModel::GetIndexOf(int command_id) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].command_id == command_id && items_[i].native_index < 0) return static_cast<int>(i);
  return -1;
}

void CefMenuModel::AddNative(int index, const std::string& label) {
  Item item;
  item.type = MENUITEMTYPE_COMMAND;
  item.label = label;
  item.native_index = index;
  items_.push_back(item);
}

bool CefMenuModel::SetColorAt(int index, cef_menu_color_type_t type, cef_color_t color) {
  // The range check on `type` keeps the colors_ index in bounds.
  if (index != -1 || type < 0 || type >= CEF_MENU_COLOR_NUM_VALUES) return false;
  colors_[type] = color;
  return true;
}

bool CefMenuModel::GetColorAt(int index, cef_menu_color_type_t type, cef_color_t& color) const {
  if (index != -1 || type < 0 || type >= CEF_MENU_COLOR_NUM_VALUES) return false;
  color = colors_[type];
  return true;
}
