// The shell's path, text and scale helpers, by tables of cases.
#include <gtest/gtest.h>

#include "brovix/browser/file_util.h"
#include "brovix/browser/geometry_util.h"
#include "brovix/browser/test_runner.h"
#include "test_support.h"

namespace {

using namespace client;

// JoinPath returns the other side unchanged when one side is empty, and puts one slash at the seam
// when either side brings its own. The last case shows that a doubled slash at the start of the
// second part is not collapsed, so "a" and "//b" give "a//b".
TEST(FileUtil, JoinPathAndExtension) {
  const struct {
    const char *a, *b, *joined;
  } joins[] = {{"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"}, {"/a/", "/b", "/a/b"},
               {"", "b", "b"},      {"a", "", "a"},       {"", "", ""},         {"a", "//b", "a//b"}};
  for (const auto& c : joins) EXPECT_EQ(file_util::JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
  // GetFileExtension returns everything after the last dot of the whole path, not just of its last
  // component, so "/dir.d/file" gives "d/file". A trailing dot, or no dot at all, gives an empty
  // string.
  const struct {
    const char *path, *ext;
  } exts[] = {{"image.2x.png", "png"}, {"/dir.d/file", "d/file"}, {"file.", ""}, {"file", ""}};
  for (const auto& c : exts) EXPECT_EQ(file_util::GetFileExtension(c.path), c.ext) << c.path;
}

TEST(FileUtil, ReadWithLimitAndWrite) {
  testsupport::TempDir dir;
  const std::string big(100000, 'x');
  // WriteFile returns the number of bytes written, 100000 here, and -1 when the folder does not
  // exist.
  ASSERT_EQ(file_util::WriteFile(dir.File("big"), big.data(), static_cast<int>(big.size())), 100000);
  std::string got = "old";
  // With a limit of 65536, reading the 100000-byte file fails. The output is still replaced, not
  // appended to "old", by exactly the first 65536 bytes.
  EXPECT_FALSE(file_util::ReadFileToString(dir.File("big"), &got, 65536));
  EXPECT_EQ(got.size(), 65536u);
  // Without a limit the same file is read whole, and the read succeeds.
  EXPECT_TRUE(file_util::ReadFileToString(dir.File("big"), &got));
  EXPECT_EQ(got, big);
  // A zero-length write returns 0, and reading that file back succeeds with an empty string, so
  // success does not depend on the file having content.
  ASSERT_EQ(file_util::WriteFile(dir.File("empty"), "", 0), 0);
  EXPECT_TRUE(file_util::ReadFileToString(dir.File("empty"), &got));
  EXPECT_EQ(got, "");
  EXPECT_FALSE(file_util::ReadFileToString(dir.File("missing"), &got));
  EXPECT_EQ(file_util::WriteFile(dir.File("no/such/folder"), "x", 1), -1);
}

// AlertScript wraps the text in alert("..."), escaping backslashes, newlines and double quotes. It
// writes "</" as "<\/" so the text cannot end an enclosing script element, and it lets the single
// quote pass through.
TEST(PageUtil, EscapingKeepsTextAsText) {
  const struct {
    const char *text, *script;
  } alerts[] = {
      {"It's C:\\x", "alert(\"It's C:\\\\x\");"},
      {"two\nlines", "alert(\"two\\nlines\");"},
      {"</script>\"", "alert(\"<\\/script>\\\"\");"},
  };
  for (const auto& c : alerts) EXPECT_EQ(test_runner::AlertScript(c.text), c.script) << c.text;
  // HtmlEscape turns <, >, &, the double quote and the single quote into entities, the single
  // quote as the numeric &#39;.
  EXPECT_EQ(test_runner::HtmlEscape("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;");
}

TEST(PageUtil, ReplaceDataUriErrorNamesAndTestUrls) {
  // Replacement does not rescan its own output: each of the three "a" becomes "aa" once, six in
  // all. An empty replacement deletes every match.
  EXPECT_EQ(test_runner::StringReplace("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(test_runner::StringReplace("a-b-c", "-", ""), "abc");
  // The data URI carries the MIME type and the base64 form of the content. In the second case the
  // base64 output contains a '/', which comes out percent-escaped as %2F.
  EXPECT_EQ(test_runner::GetDataURI("abc", "text/html"), "data:text/html;base64,YWJj");
  EXPECT_EQ(test_runner::GetDataURI("ab?", "text/plain"), "data:text/plain;base64,YWI%2F");
  // Each known code maps to its name. Codes not in the table, here -1 and -137, give "UNKNOWN".
  const struct {
    int code;
    const char* name;
  } errors[] = {{0, "ERR_NONE"},        {-105, "ERR_NAME_NOT_RESOLVED"},
                {-213, "ERR_CERT_END"}, {-501, "ERR_INSECURE_RESPONSE"},
                {-1, "UNKNOWN"},        {-137, "UNKNOWN"}};
  for (const auto& c : errors) EXPECT_EQ(test_runner::GetErrorString(c.code), c.name) << c.code;
  // IsTestURL looks only at the path. Any host, with http or https, passes when the path starts
  // with the given prefix; a path that merely contains the prefix further in does not.
  EXPECT_TRUE(test_runner::IsTestURL("http://tests/ovnote/a.html", "/ovnote"));
  EXPECT_TRUE(test_runner::IsTestURL("https://other/ovnote", "/ovnote"));
  EXPECT_FALSE(test_runner::IsTestURL("http://tests/a/ovnote", "/ovnote"));
}

// Both conversions round down, toward negative infinity. Traced: 3 at 1.5 is 4.5, giving 4; -3 at
// 1.5 is -4.5, giving -5; 7 at 1.25 is 8.75, giving 8; back again, 7 / 1.25 = 5.6 gives 5, and 5 /
// 2 = 2.5 gives 2.
TEST(ScaleConversion, RoundsDownInSinglePrecision) {
  const struct {
    int value;
    float scale;
    int device, logical;
  } cases[] = {{3, 1.5f, 4, 2}, {-3, 1.5f, -5, -2}, {5, 2.0f, 10, 2}, {7, 1.25f, 8, 5}, {9, 1.0f, 9, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(LogicalToDevice(c.value, c.scale), c.device) << c.value << " at " << c.scale;
    EXPECT_EQ(DeviceToLogical(c.value, c.scale), c.logical) << c.value << " at " << c.scale;
  }
  // A rectangle converts each field on its own: 10 * 1.25 = 12.5 gives 12 for x and y, 101 * 1.25
  // = 126.25 gives 126, and 51 * 1.25 = 63.75 gives 63.
  EXPECT_EQ(LogicalToDevice(CefRect{10, 10, 101, 51}, 1.25f), (CefRect{12, 12, 126, 63}));
  CefPoint p{5, -5};
  // The point overload changes the point in place: 5 / 2 gives 2, and -5 / 2 = -2.5 gives -3.
  DeviceToLogical(p, 2.0f);
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, -3);
}

}  // namespace

#include <gtk/gtk.h>

#include "brovix/browser/util_gtk.h"

namespace {

// Keyboard modifiers come from two sources. The GDK state mask gives shift, control, alt (MOD1),
// caps lock (LOCK) and num lock (MOD2). The key value alone gives the left, right and keypad
// flags. KP_Enter and KP_Left count as keypad keys, KP_Separator does not, and plain Return and
// Left get no flag.
TEST(WindowUtil, EventFlagsFromGdkState) {
  using namespace client;
  const struct {
    unsigned state, keyval;
    uint32_t flags;
  } keys[] = {
      {GDK_SHIFT_MASK, GDK_KEY_Shift_R, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_IS_RIGHT},
      {GDK_CONTROL_MASK, GDK_KEY_Control_L, EVENTFLAG_CONTROL_DOWN | EVENTFLAG_IS_LEFT},
      {0, GDK_KEY_KP_Enter, EVENTFLAG_IS_KEY_PAD},
      {0, GDK_KEY_Return, 0},
      {GDK_MOD2_MASK, GDK_KEY_KP_Left, EVENTFLAG_NUM_LOCK_ON | EVENTFLAG_IS_KEY_PAD},
      {0, GDK_KEY_Left, 0},
      {0, GDK_KEY_KP_Separator, 0},
      {GDK_LOCK_MASK | GDK_MOD1_MASK, GDK_KEY_a, EVENTFLAG_CAPS_LOCK_ON | EVENTFLAG_ALT_DOWN},
      {0, GDK_KEY_Super_R, EVENTFLAG_IS_RIGHT},
  };
  for (const auto& c : keys) EXPECT_EQ(GetCefKeyboardModifiers(c.state, c.keyval), c.flags) << std::hex << c.keyval;
  // Mouse modifiers map the three GDK button masks to the left, middle and right buttons, and keep
  // keyboard modifiers such as control and shift.
  EXPECT_EQ(GetCefMouseModifiers(GDK_BUTTON1_MASK | GDK_BUTTON3_MASK | GDK_CONTROL_MASK),
            EVENTFLAG_LEFT_MOUSE_BUTTON | EVENTFLAG_RIGHT_MOUSE_BUTTON | EVENTFLAG_CONTROL_DOWN);
  EXPECT_EQ(GetCefMouseModifiers(GDK_BUTTON2_MASK | GDK_SHIFT_MASK),
            EVENTFLAG_MIDDLE_MOUSE_BUTTON | EVENTFLAG_SHIFT_DOWN);
  // Only checks that a second reading is not earlier than the first.
  const uint64_t t0 = GetTimeNow();
  EXPECT_GE(GetTimeNow(), t0);
}

}  // namespace
