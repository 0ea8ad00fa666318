#pragma once
// A context menu's colours on the GTK menu WebKit pops up for its page.
// WebKit makes that GtkMenu, attached to its view, before it asks the
// client about the menu, and fills and shows it only afterwards: a style
// class put on the menu then, named in a style sheet of the screen, reaches
// the items and submenus GTK makes for it later (their style paths run
// through the menu). UI thread only.
#include <string>

#include "cef/cef_menu_model.h"

typedef struct _GtkWidget GtkWidget;

namespace cef_internal {

// A colour (ARGB) as GTK's style sheets write it.
std::string CssColor(cef_color_t argb);

// Every menu attached to `view` takes the model's colours (index -1), each
// left to GTK where it is 0, and disabled entries keep GTK's; with none
// set, GTK's own stay (an earlier menu's colouring is taken off).
void ColorAttachedMenus(GtkWidget* view, const CefMenuModel& model);

}  // namespace cef_internal
