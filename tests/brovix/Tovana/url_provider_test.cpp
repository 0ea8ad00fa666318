// Server addresses: the environment each pair of mode settings selects, every
// provider's URL, the advertisement query and the MD5 checksum.
#include <gtest/gtest.h>

#include <functional>

#include "brovix/Tovana/MD5Util.h"
#include "brovix/Tovana/UrlProvider.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"

namespace {

void SetSetting(const std::wstring& key, const std::string& value) {
  Preferences::GetInstance()->SetUtf8(false, key, value);
}

// The built-in default of a setting; "<none>" for a key without one.
std::string DefaultOf(const std::string& key) {
  for (size_t i = 0; i < kPreferenceDefaultCount; ++i) {
    if (WideToUtf8(kPreferenceDefaults[i].key) == key) return kPreferenceDefaults[i].value;
  }
  return "<none>";
}

// Every service in every environment at its own loopback address, so a URL
// shows which setting it came from.
class ServerSettings : public ::testing::Test {
 protected:
  // The six services times four environments make 24 settings, each with its own address. Mode 0
  // with JSMode 0 starts every test in the production environment.
  void SetUp() override {
    const char* services[] = {"WebSite", "SignIn", "Notes", "Cloud", "SchemaPush", "Api"};
    const char* environments[] = {"", "Alpha", "Dev", "Pre"};
    for (const char* service : services) {
      for (const char* environment : environments)
        SetSetting(Utf8ToWide(std::string("Servers.") + service + environment), Base(service, environment));
    }
    SetSetting(L"Tovana.Mode", "0");
    SetSetting(L"Tovana.JSMode", "0");
    SetSetting(L"Tovana.UpdateUrl", "feed/appcast.xml");
    SetSetting(L"Tovana.AppID", "app-7");
  }
  static std::string Base(const std::string& service, const std::string& environment) {
    return "http://127.0.0.1:1/" + service + (environment.empty() ? "Product" : environment) + "/";
  }
};

// The cases show that only the exact lowercase "ovdebug" lets JSMode choose: 1 gives Dev, 2 Alpha
// and 3 Pre. JSMode is read as a leading number ("  3" gives Pre, "1abc" gives Dev). Anything
// else, including negative, overflowing or empty values, falls back to Product.
TEST_F(ServerSettings, ModeSettingsSelectTheEnvironment) {
  const struct {
    const char* mode;
    const char* js_mode;
    const char* environment;
  } cases[] = {
      {"0", "2", "Product"},       {"ovdebug", "2", "Alpha"},    {"ovdebug", "1", "Dev"},
      {"ovdebug", "3", "Pre"},     {"ovdebug", "0", "Product"},  {"ovdebug", "7", "Product"},
      {"OVDEBUG", "2", "Product"}, {"ovdebug ", "2", "Product"}, {"", "1", "Product"},
      {"ovdebug", "  3", "Pre"},   {"ovdebug", "1abc", "Dev"},   {"ovdebug", "abc", "Product"},
      {"ovdebug", "", "Product"},  {"ovdebug", "-1", "Product"}, {"ovdebug", "99999999999999999999", "Product"},
  };
  for (const auto& c : cases) {
    SetSetting(L"Tovana.Mode", c.mode);
    SetSetting(L"Tovana.JSMode", c.js_mode);
    EXPECT_EQ(GetServerUrl<SSOLoginUrl>(), Base("SignIn", c.environment) + "oauth/tovana")
        << "mode '" << c.mode << "' js mode '" << c.js_mode << "'";
  }
}

// With ovdebug and JSMode 2 every provider resolves against its Alpha base.
TEST_F(ServerSettings, EveryProviderAddsItsPath) {
  SetSetting(L"Tovana.Mode", "ovdebug");
  SetSetting(L"Tovana.JSMode", "2");
  const struct {
    const char* provider;
    // Each entry holds a pointer to one instantiation of the GetServerUrl template, wrapped so
    // that all of them share one type.
    std::function<std::string()> url;
    std::string expected;
  } cases[] = {
      {"UpdateUrl", GetServerUrl<UpdateUrl>, Base("WebSite", "Alpha") + "feed/appcast.xml"},
      {"CheckAdURL", GetServerUrl<CheckAdURL>, Base("WebSite", "Alpha") + "service/ota/check?"},
      {"SSOLoginUrl", GetServerUrl<SSOLoginUrl>, Base("SignIn", "Alpha") + "oauth/tovana"},
      {"OvKeepUrl", GetServerUrl<OvKeepUrl>, Base("Notes", "Alpha")},
      {"SchemaPushUrl", GetServerUrl<SchemaPushUrl>, Base("SchemaPush", "Alpha")},
      {"FWOTAUrl", GetServerUrl<FWOTAUrl>, Base("Api", "Alpha") + "api/firmware/check/info?"},
      {"UGCAPIUrl", GetServerUrl<UGCAPIUrl>, Base("Cloud", "Alpha") + "ugc/api/auth/"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.url(), c.expected) << c.provider;

  // A base without its closing slash gets one; an empty update feed leaves the root.
  SetSetting(L"Servers.WebSiteAlpha", "https://127.0.0.1:2");
  SetSetting(L"Tovana.UpdateUrl", "");
  EXPECT_EQ(GetServerUrl<UpdateUrl>(), "https://127.0.0.1:2/");
  EXPECT_EQ(GetServerUrl<CheckAdURL>(), "https://127.0.0.1:2/service/ota/check?");
}

// Every service and environment pair is checked against its built-in default, not against the
// values SetUp would write, since this fixture has no SetUp.
TEST(ServerDefaults, EveryServiceSettingHasAnHttpsDefaultButTheSchemaPush) {
  const char* services[] = {"WebSite", "SignIn", "Notes", "Cloud", "SchemaPush", "Api"};
  const char* environments[] = {"", "Alpha", "Dev", "Pre"};
  for (const char* service : services) {
    for (const char* environment : environments) {
      const std::string key = std::string("Servers.") + service + environment;
      const std::string value = DefaultOf(key);
      const std::string scheme = std::string(service) == "SchemaPush" ? "http://" : "https://";
      EXPECT_EQ(value.compare(0, scheme.size(), scheme), 0) << key << " = '" << value << "'";
      EXPECT_EQ(value.back(), '/') << key;
    }
  }
  EXPECT_EQ(DefaultOf("Servers.CaFile"), "");
  EXPECT_EQ(DefaultOf("Keys.ReceiverChecksumWord").size(), 4u);
}

TEST(AdvertisementQuery, ApplicationThenReceiverInTheServersEncoding) {
  AdvertisementFacts app;
  app.country = "TW";
  app.version = "3.1.0.7";
  app.mac = "0A:1B:2C:3D:4E:5F";
  app.app_id = "tovana-desk";
  app.checksum_word = "tvna";
  // The order is country, version, MAC, then the fixed tt, os and empty af, then the app id. The
  // colons of the MAC are percent-encoded as %3A.
  const std::string app_query = "&al=TW&av=3.1.0.7&aa=0A%3A1B%3A2C%3A3D%3A4E%3A5F&tt=tb&os=win&af=&app=tovana-desk";

  auto with_receiver = [&](const std::string& host, const std::string& id, const std::string& family,
                           const std::string& type) {
    AdvertisementFacts facts = app;
    facts.has_receiver = true;
    facts.receiver_host_name = host;
    facts.receiver_device_id = id;
    facts.receiver_family = family;
    facts.receiver_type = type;
    return facts;
  };
  // Clearing the MAC leaves "aa=" empty rather than dropping the field.
  AdvertisementFacts no_adapter = app;
  no_adapter.mac.clear();
  const struct {
    const char* what;
    AdvertisementFacts facts;
    std::string query;
  } cases[] = {
      {"no receiver", app, app_query},
      {"no adapter", no_adapter, "&al=TW&av=3.1.0.7&aa=&tt=tb&os=win&af=&app=tovana-desk"},
      {"dongle", with_receiver("Meeting Room #2", "DEV-42", "TOVANA", "DONGLE"),
       app_query + "&ac=Meeting%20Room%20%232&da=DEV-42&family=TOVANA&type=tovana"
                   "&checksum=4080bf43cc2dcd5b00e13bc131cb58da"},
      {"pro family whatever its type", with_receiver("a&b", "0011AABB", "virazazov", "music"),
       app_query + "&ac=a%26b&da=0011AABB&family=virazazov&type=tovanapro&checksum=b03cfb9e17b986bc9a3f6737e40ce284"},
  };
  for (const auto& c : cases) EXPECT_EQ(AdvertisementQuery(c.facts, ""), c.query) << c.what;

  // Family matching ignores case but needs the whole word: VIRAZAZOV2 is treated as an ordinary
  // family. A TOVANA type is matched case-insensitively as a whole word, so musicbox and wire fall
  // back to tovana.
  const struct {
    const char* family;
    const char* type;
    const char* item;
  } types[] = {
      {"VIRAZAZOV", "car", "tovanapro"}, {"ViraZazov", "", "tovanapro"},       {"TOVANA", "MUSIC", "tovanamusic"},
      {"TOVANA", "musicbox", "tovana"},  {"TOVANA", "Lite", "tovanalite"},     {"TOVANA", "car", "tovanacar"},
      {"TOVANA", "wire", "tovana"},      {"VIRAZAZOV2", "lite", "tovanalite"},
  };
  for (const auto& t : types)
    EXPECT_EQ(AdvertisementReceiverType(t.family, t.type), t.item) << t.family << "/" << t.type;
}

// The selectors that read the current receiver, with an engine whose current
// receiver is set as a connection would set it.
class CurrentReceiver : public ServerSettings {
 protected:
  // The global is cleared before the engine is destroyed, so it never points at a freed engine.
  void TearDown() override {
    g_remoteControl = nullptr;
    engine_.reset();
  }
  // The record is set and then put into use, in the same order a connection follows.
  void Connect(const ProjectorInfo& receiver) {
    engine_ = std::make_unique<RemoteControl>();
    g_remoteControl = engine_.get();
    engine_->GetProjectorManager().SetCurrentRecord(receiver);
    engine_->GetProjectorManager().UseCurrentRecord();
  }
  std::unique_ptr<RemoteControl> engine_;
};

// The checksum here matches the dongle case above, although the app id and the type item differ.
// Neither of those values therefore enters it.
TEST_F(CurrentReceiver, AdvertisementUrlDescribesTheConnectedReceiver) {
  SetSetting(L"Keys.ReceiverChecksumWord", "tvna");
  const std::string start = Base("WebSite", "Product") + "adver.php?&al=";
  std::string url = GetServerUrl<AdverUrl>();
  EXPECT_EQ(url.compare(0, start.size(), start), 0) << url;
  const std::string app_end = "&app=app-7";
  EXPECT_EQ(url.substr(url.size() - app_end.size()), app_end) << url;

  ProjectorInfo receiver;
  receiver.m_ip = 0x7F000001u;
  receiver.m_hostname = "Meeting Room #2";
  receiver.m_deviceId = "DEV-42";
  receiver.m_family = "TOVANA";
  receiver.m_type = "lite";
  receiver.m_webroot = "http://127.0.0.1:8080/";
  Connect(receiver);
  url = GetServerUrl<AdverUrl>();
  const std::string tail =
      "&app=app-7&ac=Meeting%20Room%20%232&da=DEV-42&family=TOVANA&type=tovanalite"
      "&checksum=4080bf43cc2dcd5b00e13bc131cb58da";
  ASSERT_GE(url.size(), tail.size());
  EXPECT_EQ(url.substr(url.size() - tail.size()), tail) << url;
  // The av field carries the program's own file version.
  EXPECT_NE(url.find("&av=" + WideToUtf8(SysInfo::GetFileVersionW()) + "&"), std::string::npos) << url;
}

// With no receiver the setup page is empty. With one, it is the receiver's web root plus
// websetting.html, whatever JSMode selects.
TEST_F(CurrentReceiver, SetupPageIsTheReceiversInEveryEnvironment) {
  EXPECT_EQ(GetServerUrl<WynSetupUrl>(), "");
  ProjectorInfo receiver;
  receiver.m_ip = 0x7F000001u;
  receiver.m_webroot = "http://127.0.0.1:8080/";
  Connect(receiver);
  SetSetting(L"Tovana.Mode", "ovdebug");
  for (const char* js_mode : {"0", "1", "2", "3"}) {
    SetSetting(L"Tovana.JSMode", js_mode);
    EXPECT_EQ(GetServerUrl<WynSetupUrl>(), "http://127.0.0.1:8080/websetting.html") << js_mode;
  }
}

// These are the RFC 1321 vectors, plus a two-byte input starting with NUL. Built with an explicit
// length, that input checks that the whole string is hashed and not stopped at the NUL.
TEST(MD5Util, Rfc1321TestSuite) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  // One instance serves every case, so each GetHashHex call must start from a fresh state.
  MD5Util md5;
  for (const auto& c : cases) EXPECT_EQ(md5.GetHashHex(c.data), c.digest) << "'" << c.data << "'";
}

}  // namespace
