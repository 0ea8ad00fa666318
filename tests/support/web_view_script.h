#pragma once
// A script run in a real web view, its result as text: what a page test
// reads back from the page. ("" when the script failed or gave nothing.)
#include <webkit2/webkit2.h>

#include <string>

#include "gtk_test_util.h"

namespace testsupport {

inline std::string EvaluateInView(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        Result* r = static_cast<Result*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr)) {
          char* s = jsc_value_to_string(value);
          r->text = s ? s : "";
          g_free(s);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  RunMainContextUntil([&] { return result.done; });
  return result.text;
}

}  // namespace testsupport
