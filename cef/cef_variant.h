#pragma once
// Argument lists as they travel in WebKit user messages between the program
// and the web-process extension: a GVariant array of variants ("av"), each
// holding "b", "i", "d", "s", "ay" (binary), "av" (list), "a{sv}"
// (dictionary) or "()" (null). The extension reads the same shapes.
#include <glib.h>

#include "cef/cef_values.h"

namespace cef_internal {

// A new floating GVariant of type "av".
GVariant* ListToVariant(const CefListValue& list);
// Reads an "av" variant into the list (cleared first); false for another
// type. Unknown element shapes become null slots.
bool VariantToList(GVariant* variant, CefListValue& list);

}  // namespace cef_internal
