/*
 * Turns what a GTK input-method context reports into calls on the listener and into the
 * composition the page draws. While FilterKey has a key with the input method, the signal handlers
 * only gather into fields, and Deliver sends the result once the key has been taken in; outside a
 * key they deliver at once. The browser's caret and character bounds are stored, and MoveImeWindow
 * uses them to place the candidate list. CancelImeComposition resets the context with dropping_
 * set, so whatever it emits meanwhile is thrown away.
 */
#include "brovix/browser/osr_ime_handler_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace client {
namespace {

const unsigned kUnderlineColor = 0xFF000000;  // opaque black, no background

// Characters before the byte `index` of `text` (clamped to the text).
int CharactersBefore(const std::string& text, int index) {
  const int size = static_cast<int>(text.size());
  // Clamping keeps g_utf8_strlen inside the string: any index past the end counts every character.
  index = std::clamp(index, 0, size);
  // g_utf8_strlen counts the characters in the first `index` bytes: for "aé" (three bytes) an
  // index of 3 gives 2.
  return static_cast<int>(g_utf8_strlen(text.c_str(), index));
}

CefCompositionUnderline Underline(int from, int to, bool thick) {
  CefCompositionUnderline u;
  u.range = {from, to};
  u.color = kUnderlineColor;
  u.thick = thick ? 1 : 0;
  return u;
}

}  // namespace

std::vector<CefCompositionUnderline> CompositionUnderlines(const std::string& text, PangoAttrList* attributes) {
  // The target starts empty at the end of the text, so without attributes the whole text gets one
  // thin underline.
  const int length = CharactersBefore(text, static_cast<int>(text.size()));
  int target_start = length, target_end = length;
  std::vector<CefRange> clauses;
  if (attributes) {
    bool in_target = false, target_done = false;
    PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
    // The body runs before the first advance; the continue below jumps to the loop condition, so
    // the iterator still advances.
    do {
      int start = 0, end = 0;
      pango_attr_iterator_range(it, &start, &end);
      const int from = CharactersBefore(text, start), to = CharactersBefore(text, end);
      // Runs covering no characters are skipped without ending the target.
      if (from >= to) continue;
      const bool target = pango_attr_iterator_get(it, PANGO_ATTR_BACKGROUND) != nullptr;
      // The target is the first run of background and what joins it.
      if (target && !target_done && !in_target) {
        target_start = from;
        in_target = true;
      }
      // Background runs that follow the first one extend the target; the first run without
      // background closes it for good.
      if (in_target && target) target_end = to;
      if (in_target && !target) {
        in_target = false;
        target_done = true;
      }
      const PangoAttrInt* underline =
          reinterpret_cast<const PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE));
      if (underline && underline->value != PANGO_UNDERLINE_NONE) clauses.push_back({from, to});
    } while (pango_attr_iterator_next(it));
    pango_attr_iterator_destroy(it);
  }
  std::vector<CefCompositionUnderline> underlines;
  for (const CefRange& clause : clauses)
    underlines.push_back(Underline(clause.from, clause.to, clause.from >= target_start && clause.to <= target_end));
  // Background on characters [2, 4) of a five-character text gives thin [0, 2), thick [2, 4) and
  // thin [4, 5); empty pieces are left out.
  if (underlines.empty()) {
    if (target_start > 0) underlines.push_back(Underline(0, target_start, false));
    if (target_end > target_start) underlines.push_back(Underline(target_start, target_end, true));
    if (target_end < length) underlines.push_back(Underline(target_end, length, false));
  }
  return underlines;
}

bool CandidateCharacterBounds(int caret_index, const std::vector<CefRect>& character_bounds, CefRect* rect) {
  // The caret counts from the composition's start, as the bounds do.
  const int location = caret_index < 0 ? 0 : caret_index;
  // An empty bounds list, or a caret past its end, gives false and leaves `rect` untouched.
  if (location >= static_cast<int>(character_bounds.size())) return false;
  *rect = character_bounds[location];
  return true;
}

OsrImeHandlerGtk::OsrImeHandlerGtk(GtkWidget* area, Listener* listener)
    : area_(area), listener_(listener), context_(gtk_im_multicontext_new()) {
  // The page draws the composition: the input method shows none of its own.
  gtk_im_context_set_use_preedit(context_, TRUE);
  g_signal_connect(context_, "commit", G_CALLBACK(OnCommit), this);
  g_signal_connect(context_, "preedit-start", G_CALLBACK(OnPreeditStart), this);
  g_signal_connect(context_, "preedit-changed", G_CALLBACK(OnPreeditChanged), this);
  g_signal_connect(context_, "preedit-end", G_CALLBACK(OnPreeditEnd), this);
  g_signal_connect(area_, "realize", G_CALLBACK(OnRealize), this);
  g_signal_connect(area_, "unrealize", G_CALLBACK(OnUnrealize), this);
  // An area realised already gets no realize signal, so the client window is set here.
  if (gtk_widget_get_realized(area_)) OnRealize(area_, this);
}

OsrImeHandlerGtk::~OsrImeHandlerGtk() {
  // The handlers are disconnected before the context is released, so no signal reaches a handler
  // that is gone.
  g_signal_handlers_disconnect_by_data(context_, this);
  g_signal_handlers_disconnect_by_data(area_, this);
  gtk_im_context_set_client_window(context_, nullptr);
  g_object_unref(context_);
}

void OsrImeHandlerGtk::OnRealize(GtkWidget* area, OsrImeHandlerGtk* self) {
  gtk_im_context_set_client_window(self->context_, gtk_widget_get_window(area));
}

void OsrImeHandlerGtk::OnUnrealize(GtkWidget*, OsrImeHandlerGtk* self) {
  gtk_im_context_set_client_window(self->context_, nullptr);
}

bool OsrImeHandlerGtk::FilterKey(GdkEventKey* event) {
  filtering_ = true;
  committed_.clear();
  changed_ = ended_ = false;
  const bool taken = gtk_im_context_filter_keypress(context_, event);
  filtering_ = false;
  if (!taken) return false;
  // A key the input method only turned into its own character goes to the
  // page as the key it is (the page sees it pressed).
  const gunichar own = gdk_keyval_to_unicode(event->keyval);
  char own_text[8] = {};
  // g_unichar_to_utf8 writes at most six bytes and no terminator, so one is put after them.
  if (own) own_text[g_unichar_to_utf8(own, own_text)] = 0;
  // Only a plain commit of exactly the key's own character, with no composition and no preedit
  // change or end, is handed back to the window.
  if (!composing_ && !changed_ && !ended_ && !committed_.empty() && committed_ == own_text) {
    committed_.clear();
    return false;
  }
  Deliver();
  return true;
}

void OsrImeHandlerGtk::Deliver() {
  if (dropping_) {
    committed_.clear();
    changed_ = ended_ = false;
    return;
  }
  // The fields are emptied before any listener call; the moved-from string needs the clear to be
  // surely empty. Commit, changed, ended is the order the listener expects.
  const std::string committed = std::move(committed_);
  const bool changed = changed_, ended = ended_;
  committed_.clear();
  changed_ = ended_ = false;
  if (!committed.empty()) listener_->OnImeCommit(committed);
  if (changed) listener_->OnImeCompositionChanged();
  if (ended) listener_->OnImeCompositionEnded();
}

void OsrImeHandlerGtk::FocusIn() {
  gtk_im_context_focus_in(context_);
  MoveImeWindow();
}

void OsrImeHandlerGtk::FocusOut() { gtk_im_context_focus_out(context_); }

void OsrImeHandlerGtk::OnCommit(GtkIMContext*, const char* text, OsrImeHandlerGtk* self) {
  // Several commits during one key are joined into one text.
  if (!text) return;
  self->committed_ += text;
  if (!self->filtering_) self->Deliver();
}

void OsrImeHandlerGtk::OnPreeditStart(GtkIMContext*, OsrImeHandlerGtk* self) {
  // A new composition: where its candidate list goes is known again once
  // the browser reports the composition's range.
  self->MoveImeWindow();
  // The move uses the old caret; after the reset the caret is -1, so the next move uses the first
  // character's bounds.
  self->ResetComposition();
}

void OsrImeHandlerGtk::OnPreeditChanged(GtkIMContext*, OsrImeHandlerGtk* self) {
  self->changed_ = true;
  if (!self->filtering_) self->Deliver();
}

void OsrImeHandlerGtk::OnPreeditEnd(GtkIMContext*, OsrImeHandlerGtk* self) {
  self->ended_ = true;
  if (!self->filtering_) self->Deliver();
}

bool OsrImeHandlerGtk::GetComposition(std::string* text, std::vector<CefCompositionUnderline>* underlines, int* caret) {
  gchar* preedit = nullptr;
  PangoAttrList* attributes = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(context_, &preedit, &attributes, &cursor);
  const std::string composition = preedit ? preedit : "";
  g_free(preedit);
  // An empty composition leaves every output and composing_ as they were.
  if (!composition.empty()) {
    *text = composition;
    *underlines = CompositionUnderlines(composition, attributes);
    *caret = std::clamp(static_cast<int>(cursor), 0, static_cast<int>(g_utf8_strlen(composition.c_str(), -1)));
    composing_ = true;
  }
  if (attributes) pango_attr_list_unref(attributes);
  return !composition.empty();
}

void OsrImeHandlerGtk::ResetComposition() {
  composing_ = false;
  caret_index_ = -1;
}

void OsrImeHandlerGtk::CancelImeComposition() {
  if (!composing_) return;
  ResetComposition();
  // Some input methods commit their composition when reset: the page has
  // it already.
  dropping_ = true;
  // Signals from the reset reach Deliver, since filtering_ is false here, and Deliver discards
  // them while dropping_ is set.
  gtk_im_context_reset(context_);
  dropping_ = false;
}

void OsrImeHandlerGtk::UpdateCaretIndex(int index) {
  caret_index_ = index;
  MoveImeWindow();
}

void OsrImeHandlerGtk::ChangeCompositionRange(const CefRange& range, const std::vector<CefRect>& character_bounds) {
  composition_range_ = range;
  character_bounds_ = character_bounds;
  MoveImeWindow();
}

void OsrImeHandlerGtk::MoveImeWindow() {
  // Without focus nothing moves and candidate_bounds_ keeps its last value.
  if (!gtk_widget_has_focus(area_)) return;
  CefRect rect;
  if (!CandidateCharacterBounds(caret_index_, character_bounds_, &rect)) return;
  // The input method keeps its candidate list beside this rectangle of the
  // area's window, without covering it.
  const GdkRectangle area{rect.x, rect.y, std::max(rect.width, 1), std::max(rect.height, 1)};
  // Width and height of at least one pixel still give a location for a zero-width character;
  // candidate_bounds_ keeps the rectangle as reported.
  gtk_im_context_set_cursor_location(context_, &area);
  candidate_bounds_ = rect;
}

}  // namespace client
