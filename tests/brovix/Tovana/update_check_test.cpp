// The update check: the newest release an appcast names, versions compared
// part by part, and the feed read over HTTP from a server on loopback.
#include <gtest/gtest.h>

#include "brovix/Tovana/UpdateCheck.h"
#include "test_support.h"

namespace {

const char kAppcast[] = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Tovana</title>
    <item>
      <title>Tovana 1.2</title>
      <sparkle:version>1.2.0.0</sparkle:version>
      <sparkle:releaseNotesLink>https://example.test/notes/1.2.html</sparkle:releaseNotesLink>
      <enclosure url="https://example.test/Tovana-1.2.bin" length="1" type="application/octet-stream"/>
    </item>
    <item>
      <title>Tovana 1.10</title>
      <link>javascript:alert(1)</link>
      <enclosure url="http://127.0.0.1:1/never-fetched.bin" sparkle:version="1.10" length="1" type="application/octet-stream"/>
    </item>
    <item>
      <title>No version</title>
    </item>
  </channel>
</rss>)";

TEST(UpdateCheck, VersionsComparePartByPart) {
  const struct {
    const char* a;
    const char* b;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},  {"1.9", "1.10", false},    {"1.0.0.1", "1.0.0", true}, {"1.0", "1.0.0.0", false},
      {"2", "1.99.99", true}, {"1.0.0", "1.0.0", false}, {"x", "0", false},          {"", "0.0.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tovana::IsNewerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(UpdateCheck, NewestReleaseOfTheFeed) {
  tovana::AppcastRelease release;
  // This is an ASSERT because the fields of release are checked right after and would be
  // meaningless on failure.
  ASSERT_TRUE(tovana::NewestRelease(kAppcast, &release));
  EXPECT_EQ(release.version, "1.10") << "from the enclosure's attribute";
  EXPECT_EQ(release.title, "Tovana 1.10");
  EXPECT_EQ(release.notes_url, "") << "only web pages are offered as release notes";
  // An empty string, a channel with no item, an unclosed item and plain text must each be refused.
  for (const char* bad : {"", "<rss><channel></channel></rss>", "<rss><channel><item>", "not xml"})
    EXPECT_FALSE(tovana::NewestRelease(bad, &release)) << bad;
}

TEST(UpdateCheck, ReadsTheFeedFromItsServer) {
  testsupport::TempDir root;
  testsupport::WriteFile(root.File("appcast.xml"), kAppcast);
  testsupport::PeerProcess server;
  // Port 0 lets the server take a free port. Running with -u makes its "Serving HTTP" line arrive
  // unbuffered, so Start can wait for it.
  ASSERT_TRUE(server.Start(
      {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", root.path(), "0"}, "Serving HTTP"));
  const std::string line = server.ready_line();
  const std::string port =
      line.substr(line.find("port ") + 5, line.find(' ', line.find("port ") + 5) - line.find("port ") - 5);
  const std::string url = "http://127.0.0.1:" + port + "/appcast.xml";
  tovana::AppcastRelease release;
  // 1.10 is newer than 1.9.5 because 10 beats 9 in the second part.
  EXPECT_TRUE(tovana::FetchNewerRelease(url, "1.9.5", &release));
  EXPECT_EQ(release.version, "1.10");
  EXPECT_FALSE(tovana::FetchNewerRelease(url, "1.10", &release)) << "the same version is no update";
  EXPECT_FALSE(tovana::FetchNewerRelease("http://127.0.0.1:" + port + "/missing.xml", "0", &release));
  // A file: URL must fail even though the file it names holds a valid feed.
  EXPECT_FALSE(tovana::FetchNewerRelease("file://" + root.File("appcast.xml"), "0", &release)) << "web feeds only";
}

}  // namespace
