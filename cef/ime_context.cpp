#include "cef/ime_context.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

// WebKit's input-method context, subclassed: WebKit asks it for the
// composition and tells it its caret; keys are never filtered here (the
// window's own input method has composed them before they reach the view).
extern "C" {
typedef struct {
  WebKitInputMethodContext parent;
  cef_internal::ImeContext* owner;  // null once the owner has gone
} TovanaImeContext;
typedef struct {
  WebKitInputMethodContextClass parent_class;
} TovanaImeContextClass;
}

G_DEFINE_TYPE(TovanaImeContext, tovana_ime_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

namespace {

cef_internal::ImeContext* OwnerOf(WebKitInputMethodContext* context) {
  return G_TYPE_CHECK_INSTANCE_TYPE(context, tovana_ime_context_get_type())
             ? reinterpret_cast<TovanaImeContext*>(context)->owner
             : nullptr;
}

void GetPreedit(WebKitInputMethodContext* context, gchar** text, GList** underlines, guint* cursor_offset) {
  if (text) *text = nullptr;
  if (underlines) *underlines = nullptr;
  if (cursor_offset) *cursor_offset = 0;
  if (cef_internal::ImeContext* owner = OwnerOf(context)) owner->GetPreedit(text, underlines, cursor_offset);
  if (text && !*text) *text = g_strdup("");
}

gboolean FilterKeyEvent(WebKitInputMethodContext*, GdkEventKey*) { return FALSE; }

void NotifyCursorArea(WebKitInputMethodContext* context, int x, int y, int width, int height) {
  if (cef_internal::ImeContext* owner = OwnerOf(context)) owner->OnCursorArea(x, y, width, height);
}

void NotifySurrounding(WebKitInputMethodContext* context, const gchar* text, guint length, guint cursor_index, guint) {
  if (cef_internal::ImeContext* owner = OwnerOf(context))
    owner->OnSurrounding(text, static_cast<int>(length), cursor_index);
}

void Reset(WebKitInputMethodContext* context) {
  if (cef_internal::ImeContext* owner = OwnerOf(context)) owner->OnReset();
}

int CharacterCount(const std::string& text) {
  return static_cast<int>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

}  // namespace

static void tovana_ime_context_init(TovanaImeContext* self) { self->owner = nullptr; }

static void tovana_ime_context_class_init(TovanaImeContextClass* klass) {
  WebKitInputMethodContextClass* context = &klass->parent_class;
  context->get_preedit = GetPreedit;
  context->filter_key_event = FilterKeyEvent;
  context->notify_cursor_area = NotifyCursorArea;
  context->notify_surrounding = NotifySurrounding;
  context->reset = Reset;
}

namespace cef_internal {

ImeContext::ImeContext(CefBrowser* browser, CefRefPtr<CefRenderHandler> handler, WebKitWebView* view)
    : browser_(browser), handler_(handler), view_(view) {
  TovanaImeContext* context = static_cast<TovanaImeContext*>(g_object_new(tovana_ime_context_get_type(), nullptr));
  context->owner = this;
  context_ = G_OBJECT(context);
  webkit_web_view_set_input_method_context(view_, WEBKIT_INPUT_METHOD_CONTEXT(context_));
}

ImeContext::~ImeContext() {
  reinterpret_cast<TovanaImeContext*>(context_)->owner = nullptr;
  if (webkit_web_view_get_input_method_context(view_) == WEBKIT_INPUT_METHOD_CONTEXT(context_))
    webkit_web_view_set_input_method_context(view_, nullptr);
  g_object_unref(context_);
}

void ImeContext::SetComposition(const std::string& text, const std::vector<CefCompositionUnderline>& underlines,
                                const CefRange& selection_range) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return;
  if (!composing_) {
    composing_ = true;
    g_signal_emit_by_name(context_, "preedit-started");
    if (!composing_) return;  // the page took its focus elsewhere meanwhile
  }
  text_ = text;
  underlines_ = underlines;
  const int length = CharacterCount(text_);
  cursor_ = static_cast<unsigned>(std::clamp(selection_range.from, 0, length));
  g_signal_emit_by_name(context_, "preedit-changed");
}

void ImeContext::CommitText(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return;
  // The text takes the composition's place; then the composition ends.
  text_.clear();
  underlines_.clear();
  cursor_ = 0;
  if (!text.empty()) g_signal_emit_by_name(context_, "committed", text.c_str());
  EndComposition();
}

void ImeContext::FinishComposingText() {
  if (!composing_) return;
  const std::string text = text_;
  CommitText(text);
}

void ImeContext::CancelComposition() {
  if (!composing_) return;
  text_.clear();
  underlines_.clear();
  cursor_ = 0;
  g_signal_emit_by_name(context_, "preedit-changed");
  EndComposition();
}

void ImeContext::EndComposition() {
  if (!composing_) return;
  composing_ = false;
  reported_ = false;
  g_signal_emit_by_name(context_, "preedit-finished");
}

void ImeContext::GetPreedit(char** text, GList** underlines, unsigned* cursor_offset) const {
  if (text) *text = g_strdup(text_.c_str());
  if (cursor_offset) *cursor_offset = cursor_;
  if (!underlines) return;
  const int length = CharacterCount(text_);
  for (const CefCompositionUnderline& u : underlines_) {
    const int from = std::clamp(u.range.from, 0, length), to = std::clamp(u.range.to, 0, length);
    if (from >= to) continue;
    WebKitInputMethodUnderline* underline =
        webkit_input_method_underline_new(static_cast<guint>(from), static_cast<guint>(to));
    const GdkRGBA rgba{((u.color >> 16) & 255) / 255.0, ((u.color >> 8) & 255) / 255.0, (u.color & 255) / 255.0,
                       ((u.color >> 24) & 255) / 255.0};
    webkit_input_method_underline_set_color(underline, &rgba);
    *underlines = g_list_append(*underlines, underline);
  }
}

void ImeContext::OnCursorArea(int x, int y, int width, int height) {
  caret_ = {x, y, width, height};
  ReportRange();
}

void ImeContext::OnSurrounding(const char* text, int length, unsigned cursor_index) {
  // The cursor is a byte index into the UTF-8 text.
  if (!text) return;
  const size_t size = length < 0 ? strlen(text) : static_cast<size_t>(length);
  const size_t index = std::min<size_t>(cursor_index, size);
  if (!g_utf8_validate(text, static_cast<gssize>(index), nullptr)) return;
  surrounding_caret_ = static_cast<int>(g_utf8_strlen(text, static_cast<gssize>(index)));
  ReportRange();
}

void ImeContext::OnReset() {
  // The page ends the composition (its element loses the focus): the text
  // composed so far stays, as the user typed it, and the client hears an
  // invalid range, for the window's input method to drop its composition.
  if (!composing_) return;
  FinishComposingText();
  if (handler_)
    handler_->OnImeCompositionRangeChanged(browser_, CefRange::InvalidRange(), CefRenderHandler::RectList());
}

void ImeContext::ReportRange() {
  if (!composing_ || text_.empty() || !handler_) return;
  // WebKit's text around the caret leaves the composition out: the
  // composition starts at that text's caret.
  const int length = CharacterCount(text_);
  const CefRange range{surrounding_caret_, surrounding_caret_ + length};
  if (reported_ && range == reported_range_ && caret_ == reported_caret_) return;
  reported_ = true;
  reported_range_ = range;
  reported_caret_ = caret_;
  // WebKit tells where its caret is, not where each character is: every
  // character of the composition is given the caret's rectangle, so the
  // candidate list goes beside the caret whichever character is asked for.
  handler_->OnImeCompositionRangeChanged(browser_, range, CefRenderHandler::RectList(length, caret_));
}

}  // namespace cef_internal
