#pragma once
// The input method of the off-screen window: the user's input method (a
// GTK input-method context on the window's drawing area) composes text
// from the keys; the window hands the composition to the page through the
// browser host, and this handler keeps it: whether a composition is under
// way, its underlines, its caret, and the composition's range and character
// bounds as the browser last reported them, from which the input method's
// candidate list is placed beside the caret's character. The page draws the
// composition itself. UI thread only.
#include <string>
#include <vector>

#include "cef/cef_types.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _PangoAttrList PangoAttrList;

namespace client {

// The underlines of a composition from the attributes its input method
// gives it: an underlined run is a clause, drawn thick when it lies inside
// the target (the run with a background, the part being converted); without
// underlined runs the text before, at and after the target is underlined
// thin, thick, thin. Offsets count characters; colour opaque black.
std::vector<CefCompositionUnderline> CompositionUnderlines(const std::string& text, PangoAttrList* attributes);

// The rectangle the candidate list is placed beside: the character at the
// caret (`caret_index`, characters into the composition; -1: not set, the
// composition's first character). False when there is no such character.
bool CandidateCharacterBounds(int caret_index, const std::vector<CefRect>& character_bounds, CefRect* rect);

class OsrImeHandlerGtk {
 public:
  // What the input method did, for the window to pass to the browser.
  class Listener {
   public:
    // Keys ending a composition may bring its result and the end together:
    // the window hears them once the key has been taken in, result first.
    virtual void OnImeCommit(const std::string& text) = 0;
    virtual void OnImeCompositionChanged() = 0;
    virtual void OnImeCompositionEnded() = 0;

   protected:
    virtual ~Listener() = default;
  };

  OsrImeHandlerGtk(GtkWidget* area, Listener* listener);
  ~OsrImeHandlerGtk();
  OsrImeHandlerGtk(const OsrImeHandlerGtk&) = delete;
  OsrImeHandlerGtk& operator=(const OsrImeHandlerGtk&) = delete;

  // The key goes to the input method first; true when it took it.
  bool FilterKey(GdkEventKey* event);
  void FocusIn();
  void FocusOut();

  // The composition the input method shows, its underlines and its caret
  // (characters into the text); sets composing. False when there is none.
  bool GetComposition(std::string* text, std::vector<CefCompositionUnderline>* underlines, int* caret);
  void ResetComposition();
  void UpdateCaretIndex(int index);
  // The browser's report: the composition's range and one rectangle a
  // character, in the view's (the area's) coordinates.
  void ChangeCompositionRange(const CefRange& range, const std::vector<CefRect>& character_bounds);
  // The page ended the composition (keeping its text): the input method
  // drops its own, and what it says as it does is not passed on.
  void CancelImeComposition();
  // The input method is told where the caret's character is, for its
  // candidate list; only while the area has the keyboard focus.
  void MoveImeWindow();

  bool is_composing() const { return composing_; }
  const CefRange& composition_range() const { return composition_range_; }
  // Where the candidate list was last placed; empty until it was.
  const CefRect& candidate_bounds() const { return candidate_bounds_; }

 private:
  static void OnRealize(GtkWidget* area, OsrImeHandlerGtk* self);
  static void OnUnrealize(GtkWidget* area, OsrImeHandlerGtk* self);
  static void OnCommit(GtkIMContext* context, const char* text, OsrImeHandlerGtk* self);
  static void OnPreeditStart(GtkIMContext* context, OsrImeHandlerGtk* self);
  static void OnPreeditChanged(GtkIMContext* context, OsrImeHandlerGtk* self);
  static void OnPreeditEnd(GtkIMContext* context, OsrImeHandlerGtk* self);
  void Deliver();

  GtkWidget* area_;
  Listener* listener_;
  GtkIMContext* context_;
  bool composing_ = false;
  std::vector<CefRect> character_bounds_;
  int caret_index_ = -1;
  CefRange composition_range_;
  CefRect candidate_bounds_;
  // While a key is with the input method, what it does is gathered.
  bool filtering_ = false;
  std::string committed_;
  bool changed_ = false, ended_ = false;
  bool dropping_ = false;  // the input method is told to drop its composition
};

}  // namespace client
