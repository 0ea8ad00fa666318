#include "cef/menu_colors_gtk.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace cef_internal {
namespace {

constexpr char kClassPrefix[] = "cef-menu-colors-";

cef_color_t ColorOf(const CefMenuModel& model, cef_menu_color_type_t type) {
  cef_color_t color = 0;
  model.GetColorAt(-1, type, color);
  return color;
}

// One class per set of colours: the colours themselves, so that the same
// set always finds its sheet again.
std::string ClassFor(const CefMenuModel& model) {
  std::string name = kClassPrefix;
  bool any = false;
  for (int type = 0; type < CEF_MENU_COLOR_NUM_VALUES; ++type) {
    const cef_color_t color = ColorOf(model, static_cast<cef_menu_color_type_t>(type));
    char part[16];
    std::snprintf(part, sizeof(part), "%s%08x", type ? "-" : "", color);
    name += part;
    any = any || color != 0;
  }
  return any ? name : std::string();
}

std::string MenuColorsCss(const std::string& name, const CefMenuModel& model) {
  // The submenus' style paths pass through the menu and the entry they
  // open from, so "menu.<name> menu" and "menu.<name> menuitem" reach them
  // too; the child combinators keep a hovered entry's accelerator colour
  // off the accelerators of its submenu.
  const std::string menu = "menu." + name;
  const std::string item = menu + " menuitem:not(:disabled)";
  const std::string hovered = menu + " menuitem:hover:not(:disabled)";
  const struct {
    cef_menu_color_type_t type;
    std::string selector;
    const char* property;
  } rules[] = {
      {CEF_MENU_COLOR_BACKGROUND, menu + ", " + menu + " menu", "background-color"},
      {CEF_MENU_COLOR_TEXT, item, "color"},
      {CEF_MENU_COLOR_TEXT_ACCELERATOR, item + " > label > accelerator", "color"},
      {CEF_MENU_COLOR_BACKGROUND_HOVERED, hovered, "background-color"},
      {CEF_MENU_COLOR_TEXT_HOVERED, hovered, "color"},
      {CEF_MENU_COLOR_TEXT_ACCELERATOR_HOVERED, hovered + " > label > accelerator", "color"},
  };
  std::string css;
  for (const auto& rule : rules) {
    const cef_color_t color = ColorOf(model, rule.type);
    if (!color) continue;
    css += rule.selector + " { " + rule.property + ": " + CssColor(color) + ";";
    if (std::string(rule.property) == "background-color") css += " background-image: none;";
    css += " }\n";
  }
  return css;
}

}  // namespace

std::string CssColor(cef_color_t argb) {
  char text[48];
  std::snprintf(text, sizeof(text), "rgba(%u,%u,%u,%.3f)", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                ((argb >> 24) & 0xFF) / 255.0);
  return text;
}

void ColorAttachedMenus(GtkWidget* view, const CefMenuModel& model) {
  const std::string name = ClassFor(model);
  GdkScreen* screen = gtk_widget_get_screen(view);
  if (!name.empty() && screen && !g_object_get_data(G_OBJECT(screen), name.c_str())) {
    // The sheet stays with the screen for the process's life: a program
    // shows few sets of colours (one per style).
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, MenuColorsCss(name, model).c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(screen), name.c_str(), provider, g_object_unref);
  }
  for (GList* l = gtk_menu_get_for_attach_widget(view); l; l = l->next) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(l->data));
    std::vector<std::string> earlier;
    GList* classes = gtk_style_context_list_classes(style);
    for (GList* c = classes; c; c = c->next)
      if (g_str_has_prefix(static_cast<const char*>(c->data), kClassPrefix))
        earlier.push_back(static_cast<const char*>(c->data));
    g_list_free(classes);
    for (const std::string& old : earlier) gtk_style_context_remove_class(style, old.c_str());
    if (!name.empty()) gtk_style_context_add_class(style, name.c_str());
  }
}

}  // namespace cef_internal
