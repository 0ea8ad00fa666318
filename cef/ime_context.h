#pragma once
// The input method of a browser drawn off-screen. Its window composes text
// with an input method of its own and hands the composition to the browser
// host (ImeSetComposition, ImeCommitText, ...); this object is WebKit's
// input-method context of the view, so WebKit reads that composition from
// it and the page's focused element sees composition events and the
// committed text. WebKit tells it where its caret is; while a composition
// is under way that goes to the client's render handler as the
// composition's range and character bounds, for the window to place the
// input method's candidate list. UI thread only.
#include <string>
#include <vector>

#include "cef/cef_browser.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GObject GObject;
typedef struct _GList GList;

namespace cef_internal {

class ImeContext {
 public:
  // `browser` outlives this object; `view` gets it as its input method.
  ImeContext(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, WebKitWebView* view);
  ~ImeContext();
  ImeContext(const ImeContext&) = delete;
  ImeContext& operator=(const ImeContext&) = delete;

  void SetComposition(const std::string& text, const std::vector<CefCompositionUnderline>& underlines,
                      const CefRange& selection_range);
  void CommitText(const std::string& text);
  void FinishComposingText();
  void CancelComposition();

  // What WebKit asks and tells (its context's virtual functions).
  void GetPreedit(char** text, GList** underlines, unsigned* cursor_offset) const;
  void OnCursorArea(int x, int y, int width, int height);
  void OnSurrounding(const char* text, int length, unsigned cursor_index);
  void OnReset();

 private:
  void ReportRange();
  void EndComposition();

  CefBrowser* browser_;
  CefRefPtr<CefRenderHandler> handler_;
  WebKitWebView* view_;
  GObject* context_;  // ours, also held by the view
  bool composing_ = false;
  std::string text_;  // UTF-8
  std::vector<CefCompositionUnderline> underlines_;
  unsigned cursor_ = 0;  // the composition's caret, characters from its start
  CefRect caret_;        // WebKit's caret, view coordinates
  // The caret in the text around it (without the composition), characters.
  int surrounding_caret_ = 0;
  bool reported_ = false;
  CefRange reported_range_;
  CefRect reported_caret_;
};

}  // namespace cef_internal
