#pragma once
// A message with an OK button, waited for: the program's own windows (an
// owner given) or, before any exist, one of its own. False when there is no
// display to show it on.
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace client {

bool ShowMessageBox(GtkWidget* owner, const std::string& text, const std::string& caption);

}  // namespace client
