// Argument lists survive the trip through the user-message encoding, and the
// command line reads switches and verbs as the shell expects.
#include <gtest/gtest.h>

#include "cef/cef_command_line.h"
#include "cef/cef_variant.h"

// Fills one list with each value kind, including a nested list and dictionary, encodes it with
// ListToVariant, decodes it with VariantToList, and checks every entry by index.
TEST(ProcessMessageValues, EveryKindSurvivesTheMessageEncoding) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, -7);
  list->SetDouble(1, 1.5);
  list->SetBool(2, true);
  list->SetString(3, "h\xC3\xA9llo");
  CefRefPtr<CefListValue> nested = CefListValue::Create();
  nested->SetInt(0, 2);
  list->SetList(4, nested);
  list->SetNull(5);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetString("id", "Scan");
  dict->SetInt("n", 3);
  list->SetDictionary(6, dict);
  // The length-taking string constructor keeps the leading zero byte, which a plain C-string
  // literal would cut off before anything was stored.
  list->SetBinary(7, std::string("\0\xff", 2));
  list->SetString(8, "\xff not utf-8");  // cannot be a GVariant string: goes as bytes

  // Taking the reference with g_variant_ref_sink lets the single g_variant_unref below free the
  // encoding, whether or not it came back floating; the unref comes only after decoding has read
  // it.
  GVariant* v = g_variant_ref_sink(cef_internal::ListToVariant(*list));
  CefRefPtr<CefListValue> back = CefListValue::Create();
  ASSERT_TRUE(cef_internal::VariantToList(v, *back));
  g_variant_unref(v);

  ASSERT_EQ(back->GetSize(), 9u);
  EXPECT_EQ(back->GetInt(0), -7);
  EXPECT_EQ(back->GetType(1), VTYPE_DOUBLE);
  EXPECT_EQ(back->GetDouble(1), 1.5);
  EXPECT_TRUE(back->GetBool(2));
  EXPECT_EQ(back->GetString(3), "h\xC3\xA9llo");
  ASSERT_TRUE(back->GetList(4));
  EXPECT_EQ(back->GetList(4)->GetInt(0), 2);
  EXPECT_EQ(back->GetType(5), VTYPE_NULL);
  ASSERT_TRUE(back->GetDictionary(6));
  EXPECT_EQ(back->GetDictionary(6)->GetString("id"), "Scan");
  EXPECT_EQ(back->GetDictionary(6)->GetInt("n"), 3);
  EXPECT_EQ(back->GetBinary(7), std::string("\0\xff", 2));
  // Entry 8 went out as bytes, so it is read back with GetBinary, not GetString.
  EXPECT_EQ(back->GetBinary(8), "\xff not utf-8");
}

// Changing the inner list to 99 after Copy leaves the copy at 1, so the copy did not share the
// nested list.
TEST(ProcessMessageValues, CopiesAreDeepAndOtherShapesAreRefused) {
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 1);
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("main");
  m->GetArgumentList()->SetList(0, inner);
  CefRefPtr<CefProcessMessage> copy = m->Copy();
  inner->SetInt(0, 99);
  EXPECT_EQ(copy->GetArgumentList()->GetList(0)->GetInt(0), 1);

  // The list is given an entry first, so a size of 0 afterwards shows a refused decode empties it
  // rather than leaving it as it was.
  CefRefPtr<CefListValue> out = CefListValue::Create();
  out->SetInt(0, 5);
  GVariant* wrong = g_variant_ref_sink(g_variant_new_string("x"));
  EXPECT_FALSE(cef_internal::VariantToList(wrong, *out));
  EXPECT_EQ(out->GetSize(), 0u);
  g_variant_unref(wrong);
}

// The cases expect switch names in lower case, one or two dashes, an empty value after "=", and
// everything after "--" taken as arguments.
TEST(CommandLine, SwitchesAndArguments) {
  struct Case {
    std::string text;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> switches;
  } cases[] = {
      {"Tovana", {}, {}},
      {"Tovana uninstall", {"uninstall"}, {}},
      {"Tovana --url=http://tests/x doWire screenshot", {"doWire", "screenshot"}, {{"url", "http://tests/x"}}},
      {"Tovana --Multi-Threaded-Message-Loop -type=renderer",
       {},
       {{"multi-threaded-message-loop", ""}, {"type", "renderer"}}},
      {"Tovana --url= \"two words\" -- --not-a-switch", {"two words", "--not-a-switch"}, {{"url", ""}}},
  };
  // A new command line for each case keeps one case's switches out of the next.
  for (const Case& c : cases) {
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromString(c.text);
    std::vector<std::string> args;
    cl->GetArguments(args);
    EXPECT_EQ(args, c.arguments) << c.text;
    EXPECT_EQ(cl->HasArguments(), !c.arguments.empty()) << c.text;
    for (const auto& [name, value] : c.switches) {
      EXPECT_TRUE(cl->HasSwitch(name)) << c.text << ": " << name;
      EXPECT_EQ(cl->GetSwitchValue(name), value) << c.text << ": " << name;
    }
    EXPECT_EQ(cl->HasSwitches(), !c.switches.empty()) << c.text;
  }
}
