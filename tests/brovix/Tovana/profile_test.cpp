// The user's cloud profile fetched from a fake authentication API on
// loopback, over HTTPS verified against the test's own CA.
#include <gtest/gtest.h>

#include "brovix/Tovana/cloud/CloudToken.h"
#include "brovix/Tovana/cloud/UserProfile.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "route_peer.h"

namespace {

using hosttest::RoutePeer;

// The five keys a profile fetch may write, in the order Stored() returns them and the cases list
// them.
const wchar_t* const kProfileKeys[] = {L"Profile.Username", L"Profile.Update", L"Profile.Social", L"Profile.Image",
                                       L"Profile.SocialData"};

// SetUp makes a CA, starts the peer with it and points Servers.Cloud and the CA file setting at
// them. It stores token "tok-123" and sets every profile key to "before", so a key a fetch does
// not write still reads "before".
class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ca_.Make(&error)) << error;
    ASSERT_TRUE(peer_.Start(&ca_));
    Set(L"Tovana.Mode", "0");
    Set(L"Servers.Cloud", peer_.Url("/"));
    Set(kServerCaFileSetting, ca_.ca_file());
    StoreToken("tok-123");
    for (const wchar_t* key : kProfileKeys) Set(key, "before");
  }
  static void Set(const std::wstring& key, const std::string& value) {
    Preferences::GetInstance()->SetUtf8(false, key, value);
  }
  static std::string Get(const std::wstring& key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }
  static void StoreToken(const std::string& token) { tovana::SaveCloudToken(token); }
  // Installs a single route, the profile path with the token as its query, served as JSON with
  // `body` quoted into the route text.
  void Answer(const std::string& body) {
    peer_.SetRoutes("{\"/ugc/api/auth/profile?token=tok-123\": {\"type\": \"application/json\", \"body\": " +
                    RoutePeer::Quote(body) + "}}");
  }
  std::vector<std::string> Stored() {
    std::vector<std::string> values;
    for (const wchar_t* key : kProfileKeys) values.push_back(Get(key));
    return values;
  }

  hosttest::ThrowawayCa ca_;
  RoutePeer peer_;
};

// Each case resets the keys, fetches once and compares all five. A plain field is stored as is,
// and "social" as compact JSON. A field holding an object is skipped. No data, text that is not
// JSON, or nesting 100000 deep leaves every key as it was, even the username.
TEST_F(Profile, RepliesStoreWhatTheirDataHolds) {
  using Values = std::vector<std::string>;
  const struct {
    const char* what;
    std::string reply;
    Values stored;  // username, update, social, image, social data
  } cases[] = {
      {"every field",
       R"({"data": {"username": "Ann", "last_update": "2024-05-01", "last_social": "g", "last_image": "https://i/a.png",
                    "social": {"google": {"id": "7"}}}})",
       {"Ann", "2024-05-01", "g", "https://i/a.png", R"({"google":{"id":"7"}})"}},
      {"no last_update",
       R"({"data": {"username": "Bo", "social": {"x": "1"}}})",
       {"Bo", "before", "before", "before", R"({"x":"1"})"}},
      {"a field that is not a value",
       R"({"data": {"username": {"first": "C"}, "last_image": "i"}})",
       {"before", "before", "before", "i", "before"}},
      {"no data", R"({"result": "ok"})", {"before", "before", "before", "before", "before"}},
      {"not JSON", "<html>502</html>", {"before", "before", "before", "before", "before"}},
      {"nested a hundred thousand deep",
       R"({"data": {"username": "Deep", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}}",
       {"before", "before", "before", "before", "before"}},
  };
  for (const auto& c : cases) {
    for (const wchar_t* key : kProfileKeys) Set(key, "before");
    Answer(c.reply);
    tovana::GetTovanaUserProfile();
    EXPECT_EQ(Stored(), c.stored) << c.what;
  }
  // Every case made exactly one request, including those whose reply stored nothing.
  EXPECT_EQ(peer_.Requests(), std::vector<std::string>(std::size(cases), "/ugc/api/auth/profile?token=tok-123"));
}

// The log shows a parse failure, then the stored values under "[SSO_Profile]" with CRLF line ends,
// and never the token.
TEST_F(Profile, LogsTheParseFailureAndTheValuesItStored) {
  testsupport::LogCapture log;
  Answer("not json");
  tovana::GetTovanaUserProfile();
  EXPECT_TRUE(log.Contains("Parse SSO user profile failed"));
  log.Clear();
  Answer(R"({"data": {"username": "Ann"}})");
  tovana::GetTovanaUserProfile();
  EXPECT_TRUE(log.Contains("[SSO_Profile]\r\nUsername:Ann")) << ::testing::PrintToString(log.Lines());
  EXPECT_FALSE(log.Contains("tok-123"));
}

// With an empty token, the fetch sends no request and writes nothing.
TEST_F(Profile, NothingIsAskedWithoutAToken) {
  StoreToken("");
  Answer(R"({"data": {"username": "Ann"}})");
  tovana::GetTovanaUserProfile();
  EXPECT_EQ(peer_.Requests(), std::vector<std::string>{});
  EXPECT_EQ(Get(L"Profile.Username"), "before");
}

// With the CA setting empty, the TLS handshake fails, so the peer records no request and nothing
// is stored. Setting the CA back lets the next fetch store "Ann".
TEST_F(Profile, ServerIsVerifiedAgainstTheConfiguredCa) {
  Answer(R"({"data": {"username": "Ann"}})");
  Set(kServerCaFileSetting, "");  // the system's CAs do not know the test's CA
  tovana::GetTovanaUserProfile();
  EXPECT_EQ(Get(L"Profile.Username"), "before");
  EXPECT_EQ(peer_.Requests(), std::vector<std::string>{});  // the handshake failed before any request
  Set(kServerCaFileSetting, ca_.ca_file());
  tovana::GetTovanaUserProfile();
  EXPECT_EQ(Get(L"Profile.Username"), "Ann");
}

// A free port has no listener, so the connection fails and all five keys stay "before".
TEST_F(Profile, ServerThatCannotBeReachedStoresNothing) {
  Set(L"Servers.Cloud", "https://127.0.0.1:" + std::to_string(testsupport::FreeTcpPort()) + "/");
  tovana::GetTovanaUserProfile();
  EXPECT_EQ(Stored(), std::vector<std::string>(std::size(kProfileKeys), "before"));
}

}  // namespace
