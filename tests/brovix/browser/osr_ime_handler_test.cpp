// The off-screen window's input method: the underlines of a composition
// from its input method's attributes, and the character the candidate
// list is placed beside.
#include "brovix/browser/osr_ime_handler_gtk.h"

#include <gtest/gtest.h>
#include <pango/pango.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using client::CandidateCharacterBounds;
using client::CompositionUnderlines;

// An attribute over characters [from, to) of the text: an underline (a
// clause) or a background (the target being converted).
struct Attribute {
  // kNoUnderline becomes an underline attribute with PANGO_UNDERLINE_NONE, which is not a clause.
  enum Kind { kUnderline, kBackground, kNoUnderline } kind;
  int from, to;
};

// Pango indexes attributes by byte, so character counts are converted through UTF-8; in "日本語",
// character 1 is byte 3.
int ByteOffset(const std::string& text, int characters) {
  return static_cast<int>(g_utf8_offset_to_pointer(text.c_str(), characters) - text.c_str());
}

PangoAttrList* AttributesOf(const std::string& text, const std::vector<Attribute>& attributes) {
  PangoAttrList* list = pango_attr_list_new();
  for (const Attribute& a : attributes) {
    PangoAttribute* attribute = a.kind == Attribute::kBackground  ? pango_attr_background_new(0, 0, 0xffff)
                                : a.kind == Attribute::kUnderline ? pango_attr_underline_new(PANGO_UNDERLINE_SINGLE)
                                                                  : pango_attr_underline_new(PANGO_UNDERLINE_NONE);
    attribute->start_index = ByteOffset(text, a.from);
    attribute->end_index = ByteOffset(text, a.to);
    // The list takes ownership of the attribute and is released with pango_attr_list_unref after
    // each case.
    pango_attr_list_insert(list, attribute);
  }
  return list;
}

// "(from,to)" thin or "[from,to]" thick, space-separated.
std::string Describe(const std::vector<CefCompositionUnderline>& underlines) {
  std::ostringstream out;
  for (const CefCompositionUnderline& u : underlines) {
    // tellp() is 0 only before the first entry, so the space goes only between entries.
    if (out.tellp() > 0) out << ' ';
    out << (u.thick ? '[' : '(') << u.range.from << ',' << u.range.to << (u.thick ? ']' : ')');
    // "!colour" marks any underline that is not opaque black 0xFF000000 with background 0 and
    // style 0; no expected string contains it, so every underline must use those values.
    if (u.color != 0xFF000000 || u.background_color != 0 || u.style != 0) out << "!colour";
  }
  return out.str();
}

TEST(CompositionUnderlines, FromTheInputMethodsAttributes) {
  const struct {
    const char* name;
    std::string text;
    std::vector<Attribute> attributes;
    const char* underlines;
  } cases[] = {
      {"no attributes: one thin line", "abc", {}, "(0,3)"},
      {"one clause, no target", "u1f6", {{Attribute::kUnderline, 0, 4}}, "(0,4)"},
      {"target after a plain character", "abc", {{Attribute::kBackground, 1, 3}}, "(0,1) [1,3]"},
      {"target inside: thin, thick, thin", "abcdef", {{Attribute::kBackground, 2, 4}}, "(0,2) [2,4] (4,6)"},
      {"target over all", "abc", {{Attribute::kBackground, 0, 3}}, "[0,3]"},
      {"two clauses, the second the target",
       "abcde",
       {{Attribute::kUnderline, 0, 2}, {Attribute::kUnderline, 2, 5}, {Attribute::kBackground, 2, 5}},
       "(0,2) [2,5]"},
      {"three clauses, the middle the target",
       "かなかんじへ",
       {{Attribute::kUnderline, 0, 2},
        {Attribute::kUnderline, 2, 4},
        {Attribute::kUnderline, 4, 6},
        {Attribute::kBackground, 2, 4}},
       "(0,2) [2,4] (4,6)"},
      {"offsets count characters, not bytes", "日本語", {{Attribute::kBackground, 1, 2}}, "(0,1) [1,2] (2,3)"},
      {"a run without underline is no clause",
       "abcd",
       {{Attribute::kUnderline, 0, 2}, {Attribute::kNoUnderline, 2, 4}},
       "(0,2)"},
      {"only the first target counts",
       "abcdef",
       {{Attribute::kBackground, 0, 1}, {Attribute::kBackground, 3, 4}},
       "[0,1] (1,6)"},
  };
  for (const auto& c : cases) {
    PangoAttrList* attributes = AttributesOf(c.text, c.attributes);
    EXPECT_EQ(Describe(CompositionUnderlines(c.text, attributes)), c.underlines) << c.name;
    pango_attr_list_unref(attributes);
  }
  // Without an attribute list, the whole text is one thin underline, from 0 to its 2 characters.
  EXPECT_EQ(Describe(CompositionUnderlines("ab", nullptr)), "(0,2)") << "no attribute list";
}

TEST(CandidateCharacterBounds, TheCaretsCharacterOrNone) {
  const std::vector<CefRect> three = {{10, 5, 8, 16}, {18, 5, 8, 16}, {26, 5, 8, 16}};
  const struct {
    int caret;
    std::vector<CefRect> bounds;
    bool placed;
    int x;
  } cases[] = {
      {-1, three, true, 10},                                              // not set: the first character
      {0, three, true, 10},  {2, three, true, 26}, {3, three, false, 0},  // past the last character
      {5, three, false, 0},  {-1, {}, false, 0},                          // no bounds yet
  };
  for (const auto& c : cases) {
    CefRect rect;
    EXPECT_EQ(CandidateCharacterBounds(c.caret, c.bounds, &rect), c.placed) << "caret " << c.caret;
    // The rectangle is checked only on success, since nothing is expected of it otherwise.
    if (c.placed) {
      EXPECT_EQ(rect.x, c.x) << "caret " << c.caret;
    }
  }
}

}  // namespace
