/*
 * Checks the embedded resource table: each listed name resolves to its number and yields bytes
 * equal to the matching file in the source tree's resources folder, while any other name matches
 * nothing and leaves the caller's output string untouched. The embedded ini texts are checked for
 * exact content, one of them by a separate Python process. BinaryResourceProvider is tested inside
 * a CefResourceManager chain, where it answers only URLs under its root and lets a catch-all
 * provider answer the rest. OpenResourceStream is read in chunks to its end and compared with the
 * same file.
 */
#include "brovix/browser/resource_util.h"

#include <gtest/gtest.h>

#include "resource_body.h"
#include "test_support.h"

namespace {

// File names of the table's rows, with the numbers they point at.
const struct {
  const char* name;
  int id;
} kRows[] = {
    {"SSOBridge.js", 131},    {"IvraBridge.js", 1012}, {"detect_dynamic_video.js", 1013},
    {"HostControl.js", 1014}, {"app_info.ini", 1015},  {"funcs_switch.ini", 1016},
    {"404.html", 1022},       {"ovmirror.html", 1023}, {"localmedia.html", 1025},
    {"privacy.html", 1029},   {"setting.html", 1031},  {"guide.html", 1035},
    {"main.html", 1033},      {"ovnote.html", 1036},
};

TEST(ResourceLoader, EveryNamedResourceGivesTheFileBytesExactly) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // Name lookup is checked apart from loading, so a wrong number fails here even when loading by
    // name still works.
    EXPECT_EQ(client::FindResourceIdByName(row.name), row.id);
    // Seeded with "previous" so a load that appended to the string instead of replacing it would
    // fail the comparison.
    std::string bytes = "previous";
    ASSERT_TRUE(client::LoadBinaryResource(row.name, bytes));
    EXPECT_EQ(bytes, testsupport::ReadFile(testsupport::SourceDir() + "/resources/" + row.name));
  }
}

TEST(ResourceLoader, NamesOutsideTheTableLeaveTheOutputAlone) {
  // Lookup is an exact match: a change of case, a trailing space, a leading slash, a folder part,
  // an empty name and a query string all miss.
  for (const char* name :
       {"Main.html", "main.html ", "/main.html", "sub/main.html", "", "unlisted_page.html", "main.html?x=1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(client::FindResourceIdByName(name), 0);
    std::string bytes = "unchanged";
    EXPECT_FALSE(client::LoadBinaryResource(name, bytes));
    // A failed load leaves the output with its earlier text.
    EXPECT_EQ(bytes, "unchanged");
  }
  // The unnamed page is in the program but no name reaches it.
  const unsigned char* start = nullptr;
  size_t size = 0;
  // 1034 has no row in kRows, yet locking it by number succeeds; 4242 is not embedded at all.
  EXPECT_TRUE(client::LockEmbeddedResource(1034, &start, &size));
  EXPECT_FALSE(client::LockEmbeddedResource(4242, &start, &size));
}

TEST(ResourceLoader, EmbeddedIniTextsAsSpecified) {
  std::string switches;
  ASSERT_TRUE(client::LoadBinaryResource("funcs_switch.ini", switches));
  // Lines end in CRLF and the last line has no line break after it.
  EXPECT_EQ(switches, "[FUNC]\r\nMIRACODE=0\r\nUPDATE=0");

  // The application information read by independent readers: configparser
  // for the ini text and json for the feature states, members in order.
  std::string info;
  ASSERT_TRUE(client::LoadBinaryResource("app_info.ini", info));
  // The script reads the ini text from stdin and checks the key order, the AppID as an
  // uppercase-hex GUID in braces, the fixed values, and the JSON member order; OfflineW7 must
  // equal Offline except that the ovmirror member is replaced by "compatible" set to "disabled".
  static const char kScript[] = R"(
import configparser, json, re, sys
parser = configparser.ConfigParser(interpolation=None, strict=True)
parser.optionxform = str
parser.read_string(sys.stdin.read())
assert parser.sections() == ["Tovana"], parser.sections()
t = parser["Tovana"]
assert list(t.keys()) == ["AppTitle", "AppID", "Vendor", "VendorId", "Model", "Family", "UserAgent",
                          "UpdateUrl", "GATrackingID", "Offline", "OfflineW7"], list(t.keys())
assert re.fullmatch(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}", t["AppID"]), t["AppID"]
assert (t["AppTitle"], t["Vendor"], t["VendorId"], t["Model"], t["Family"]) == ("Tovana", "Tovana", "", "Tovana", "Tovana")
assert t["UserAgent"] == ("Mozilla/5.0 (Linux; U; Android 4.2; Tovana Build/KOT49H) AppleWebKit/537.36 "
                          "(KHTML, like Gecko) Version/4.0 Mobile Safari/537.36/tovana"), t["UserAgent"]
assert re.fullmatch(r"upgrade/tovana/appupgrade/[^/]+\.xml", t["UpdateUrl"]), t["UpdateUrl"]
assert t["GATrackingID"] == "UA-61902738-17"
names = ["tovana", "quality", "audio", "ovmirror", "dlna", "comment", "setting", "update", "web",
         "ovchannel", "video", "music"]
off = {n: ("disabled" if n in ("quality", "audio") else "enable") for n in names}
assert list(json.loads(t["Offline"]).items()) == list(off.items()), t["Offline"]
w7 = [("compatible", "disabled") if n == "ovmirror" else (n, off[n]) for n in names]
assert list(json.loads(t["OfflineW7"]).items()) == w7, t["OfflineW7"]
assert "\n" not in t["Offline"] and "\n" not in t["OfflineW7"]
print("ok")
)";
  // The resource text goes to the child's standard input, which the script reads with sys.stdin.
  const testsupport::ProcessResult result = testsupport::RunProcess({"python3", "-c", kScript}, info);
  // A failed assert prints its message to stderr, so result.err shows which check failed.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "ok\n");
}

}  // namespace

namespace {

// What a resource manager with the provider first and a catch-all after it
// answers for a URL.
std::string Served(const std::string& root, const std::string& prefix, const std::string& url) {
  // CefResourceManager calls providers with lower order values first, so the embedded provider at
  // 100 sees each request before CatchAll at 101.
  CefRefPtr<CefResourceManager> manager = new CefResourceManager();
  manager->AddProvider(new client::BinaryResourceProvider(root, prefix), 100, "embedded");
  struct CatchAll : CefResourceManager::Provider {
    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
      // CatchAll answers every request with "next" as text/plain, so a URL the embedded provider
      // passes on comes back as "text/plain next".
      request->Continue(new CefStreamResourceHandler("text/plain", CefStreamReader::CreateForData("next", 4)));
      return true;
    }
  };
  manager->AddProvider(new CatchAll(), 101, "next");
  CefRefPtr<CefResponse> response;
  // The response stays null unless the handler fills it in.
  const std::string body = testsupport::ResourceBody(manager->HandleRequest(url, "GET"), &response);
  // The mime type and the body are joined by one space; with no response the mime part is empty.
  return (response ? response->GetMimeType() : std::string()) + " " + body;
}

TEST(BinaryResourceProvider, ServesNamedResourcesUnderTheRootAndPassesTheRestOn) {
  const std::string main_page = testsupport::ReadFile(testsupport::SourceDir() + "/resources/main.html");
  // With an empty prefix the resource name is the URL path after the root.
  EXPECT_EQ(Served("http://tests/", "", "http://tests/main.html"), "text/html " + main_page);
  // Providers see the URL without its query and fragment.
  EXPECT_EQ(Served("http://tests/", "", "http://tests/main.html?x=1#top"), "text/html " + main_page);
  const struct {
    const char* url;
  } passed[] = {
      {"http://tests/"}, {"https://tests/main.html"}, {"http://tests/sub/main.html"}, {"http://tests/Main.html"}};
  for (const auto& c : passed) EXPECT_EQ(Served("http://tests/", "", c.url), "text/plain next") << c.url;
  // A prefix names a folder of resource names: "sub" and "sub/" alike.
  EXPECT_EQ(Served("http://tests/", "sub", "http://tests/main.html"), "text/plain next");
  const std::string script = testsupport::ReadFile(testsupport::SourceDir() + "/resources/HostControl.js");
  // The mime type follows the extension: ".js" gives text/javascript.
  EXPECT_EQ(Served("http://tests/x/", "", "http://tests/x/HostControl.js"), "text/javascript " + script);
}

TEST(ResourceStream, ReadsTheBytesInPlace) {
  CefRefPtr<CefStreamReader> stream = client::OpenResourceStream("app_info.ini");
  ASSERT_TRUE(stream);
  std::string bytes;
  char buf[100];
  size_t n;
  while ((n = stream->Read(buf, 1, sizeof buf)) > 0) bytes.append(buf, n);
  EXPECT_EQ(bytes, testsupport::ReadFile(testsupport::SourceDir() + "/resources/app_info.ini"));
  // Eof is checked only after Read has returned 0.
  EXPECT_TRUE(stream->Eof());
  // An unknown name gives a null stream.
  EXPECT_FALSE(client::OpenResourceStream("nothing.html"));
}

}  // namespace
