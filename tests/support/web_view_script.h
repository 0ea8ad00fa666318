#pragma once
// A script run in a real web view, its result as text: what a page test
// reads back from the page. ("" when the script failed or gave nothing.)
#include <webkit2/webkit2.h>

#include <string>

#include "gtk_test_util.h"

namespace testsupport {

// A script's value as text once it has finished ("" when it failed).
struct ScriptResult {
  bool done = false;
  std::string text;
  void Take(JSCValue* value) {
    if (value) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
      g_object_unref(value);
    }
    done = true;
  }
};

inline std::string EvaluateInView(WebKitWebView* view, const std::string& script) {
  ScriptResult result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        static_cast<ScriptResult*>(data)->Take(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr));
      },
      &result);
  RunMainContextUntil([&] { return result.done; });
  return result.text;
}

// What the page in `view` reads of `url` with fetch (`init`: its options as
// JSON): the answer's body, or "blocked" when the page gets no answer (the
// browser keeps a cross-origin answer without CORS headers from it).
inline std::string FetchInView(WebKitWebView* view, const std::string& url, const std::string& init = "{}") {
  ScriptResult result;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "url", "s", url.c_str());
  g_variant_dict_insert(&arguments, "init", "s", init.c_str());
  webkit_web_view_call_async_javascript_function(
      view,
      "return fetch(url, Object.assign({cache: 'no-store'}, JSON.parse(init))).then(r => r.text(), () => 'blocked');",
      -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        static_cast<ScriptResult*>(data)->Take(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, nullptr));
      },
      &result);
  RunMainContextUntil([&] { return result.done; });
  return result.text;
}

}  // namespace testsupport
