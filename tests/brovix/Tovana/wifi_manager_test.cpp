// The Wi-Fi manager against NetworkManager: python3-dbusmock's template on a
// private system bus (tests/peers/networkmanager_peer.py), which libnm talks
// to as to the daemon.
#include <gtest/gtest.h>
#include <json/json.h>

#include <mutex>
#include <vector>

#include "brovix/Tovana/pages/WifiManager.h"
#include "core/string_util.h"
#include "private_system_bus.h"
#include "test_support.h"
#include "wait_for.h"

namespace {

using platform::Dot11AuthAlgorithm;
using platform::Dot11CipherAlgorithm;
using testsupport::WaitFor;

// The five characters that XML escapes. As an access point's name they check two things: the
// stored SSID keeps the raw bytes, and the logged profile shows them as entities.
constexpr char kMarks[] = "<&\"'>";
// An eight-character pass phrase carrying the same markup characters. It checks that the key
// reaches the daemon unchanged and that it appears in no log line.
constexpr char kMarksKey[] = "p<&\">'ss";

// The events the manager sent, in order.
class EventSink {
 public:
  // The callback captures this, so the sink must outlive whoever holds it; TearDown resets the
  // manager first for exactly that reason.
  WifiManager::Notify Bind() {
    return [this](int code, const std::wstring& text) {
      // Every append and read goes through mutex_, so notifications and the polling in WaitFor
      // predicates never touch events_ at the same time.
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(code, text);
    };
  }
  // Returns a copy taken under the lock, so callers iterate without holding it.
  std::vector<std::pair<int, std::wstring>> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // True as soon as any event with the code has arrived, wherever it sits in the sequence.
  bool Has(int code) const {
    for (const auto& event : Events())
      if (event.first == code) return true;
    return false;
  }

 private:
  // Mutable so the const readers can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::wstring>> events_;
};

// Each test gets its own private bus, a freshly started mock daemon on it and a new manager, in
// that order. The manager only finds a Wi-Fi interface if the daemon is already serving.
class WifiManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Start()) << "dbus-daemon did not start";
    std::vector<std::string> argv = {"/usr/bin/python3", testsupport::PeersDir() + "/networkmanager_peer.py"};
    argv.insert(argv.end(), peer_arguments_.begin(), peer_arguments_.end());
    // Start returns only after the peer prints READY, so the mock's objects exist before the
    // manager looks for them.
    ASSERT_TRUE(daemon_.Start(argv, "READY")) << "the NetworkManager mock did not start";
    manager_ = std::make_unique<WifiManager>(platform::CreateWifiNetworks());
    ASSERT_EQ(manager_->initResult(), kWifiOk) << "the manager found no Wi-Fi interface";
    // Registered after the init check; anything the manager reports before this is not recorded.
    manager_->SetNotify(sink_.Bind());
  }
  // Without this, sink_ (declared after manager_) would be destroyed first while the manager still
  // held a callback into it.
  void TearDown() override { manager_.reset(); }

  // The profiles the daemon stores.
  Json::Value Connections() { return Ask("CONNECTIONS"); }
  // The mock's runtime state; the tests read its "activations" list.
  Json::Value State() { return Ask("STATE"); }
  // The peer answers a command line with a line starting with the command and a space, followed by
  // JSON, e.g. "CONNECTIONS [...]". If the line had no space, npos + 1 wraps to 0 and the whole
  // line is parsed.
  Json::Value Ask(const std::string& command) {
    EXPECT_TRUE(daemon_.Send(command + "\n"));
    std::string line = daemon_.WaitForLine(command + " ");
    Json::Value value;
    Json::Reader().parse(line.substr(line.find(' ') + 1), value);
    return value;
  }

  // A missing name is recorded as a failure, but a default WifiNetwork is returned so the test can
  // go on and report more.
  platform::WifiNetwork Network(const std::wstring& name) {
    WifiManager::NetworkMap networks;
    EXPECT_EQ(manager_->GetNetwork(networks), kWifiOk);
    auto it = networks.find(name);
    EXPECT_NE(it, networks.end()) << "no network " << WideToUtf8(name);
    return it == networks.end() ? platform::WifiNetwork{} : it->second;
  }

  // Derived fixtures fill this in their constructor, which runs before SetUp appends it to the
  // peer's command line.
  std::vector<std::string> peer_arguments_;  // for the NetworkManager mock
  testsupport::PrivateSystemBus bus_;
  testsupport::PeerProcess daemon_;
  std::unique_ptr<WifiManager> manager_;
  EventSink sink_;
};

// Scan only starts the scan; its end arrives later through the notify callback.
TEST_F(WifiManagerTest, ScanEndsWithScanComplete) {
  ASSERT_EQ(manager_->Scan(), kWifiOk);
  EXPECT_TRUE(WaitFor([&] { return sink_.Has(kWifiEventScanComplete); })) << "no scan-complete event";
  for (const auto& event : sink_.Events())
    if (event.first == kWifiEventScanComplete) {
      EXPECT_TRUE(event.second.empty()) << "scan events carry no text";
    }
}

// The mock serves two access points named "Home Net"; the listing must show it once.
TEST_F(WifiManagerTest, ListsTheAccessPointsByName) {
  WifiManager::NetworkMap networks;
  ASSERT_EQ(manager_->GetNetwork(networks), kWifiOk);
  // One entry per name (the second "Home Net" access point folds into the
  // first), no hidden network, and names made byte by byte.
  const std::vector<std::wstring> expected = {L"<&\"'>", L"Caf\u00c3\u00a9", L"Home Net", L"Old Router", L"Open Cafe"};
  std::vector<std::wstring> names;
  for (const auto& entry : networks) names.push_back(entry.first);
  // The expected names are in ascending character order ('<' is below 'C', 'l' below 'p'), which
  // fixes the order the map must yield them in, too.
  EXPECT_EQ(names, expected);

  // The security the listing should derive for each kind of access point.
  struct Case {
    std::wstring name;
    bool security;
    Dot11AuthAlgorithm auth;
    Dot11CipherAlgorithm cipher;
  };
  // WEP shows up with open authentication but security enabled, which tells it apart from the
  // truly open network.
  const Case cases[] = {
      {L"Home Net", true, Dot11AuthAlgorithm::kRsnaPsk, Dot11CipherAlgorithm::kCcmp},
      {L"Open Cafe", false, Dot11AuthAlgorithm::kOpen, Dot11CipherAlgorithm::kNone},
      {L"Old Router", true, Dot11AuthAlgorithm::kOpen, Dot11CipherAlgorithm::kWep},
  };
  for (const auto& c : cases) {
    const auto& network = networks[c.name];
    EXPECT_EQ(network.security_enabled, c.security) << WideToUtf8(c.name);
    EXPECT_EQ(network.auth, c.auth) << WideToUtf8(c.name);
    EXPECT_EQ(network.cipher, c.cipher) << WideToUtf8(c.name);
  }
  // The wide name holds each SSID byte as its own character (U+00C3, U+00A9), while ssid keeps the
  // two original bytes.
  EXPECT_EQ(networks[L"Caf\u00c3\u00a9"].ssid, "Caf\xc3\xa9") << "the SSID keeps its bytes";
  EXPECT_EQ(manager_->GetConnectedSsid(), "") << "nothing is connected yet";
}

// Despite its name, MakeProfileXml here stores a connection in the daemon, which CONNECTIONS reads
// back. LogCapture collects the log lines produced meanwhile.
TEST_F(WifiManagerTest, ConnectStoresTheExactSsidAndKeyThenReportsTheNetwork) {
  testsupport::LogCapture log;
  const auto network = Network(L"<&\"'>");
  ASSERT_EQ(manager_->MakeProfileXml(network, Utf8ToWide(kMarksKey)), kWifiOk);

  const Json::Value connections = Connections();
  ASSERT_EQ(connections.size(), 1u) << connections.toStyledString();
  // Compared as hex so that any escaping or re-encoding of the bytes would show.
  EXPECT_EQ(connections[0]["ssid_hex"].asString(), testsupport::HexText(std::string(kMarks)))
      << "the SSID must be the access point's bytes, unescaped";
  EXPECT_EQ(connections[0]["id"].asString(), kMarks);
  EXPECT_EQ(connections[0]["key_mgmt"].asString(), "wpa-psk");
  EXPECT_EQ(connections[0]["psk"].asString(), kMarksKey);

  // Writing it again replaces the profile rather than adding a second one.
  ASSERT_EQ(manager_->MakeProfileXml(network, Utf8ToWide(kMarksKey)), kWifiOk);
  EXPECT_EQ(Connections().size(), 1u) << "a second profile of the same name";

  // Connect works through the profile stored just above.
  ASSERT_EQ(manager_->Connect(network), kWifiOk);
  // Waiting for either outcome lets a failure end the wait early; the next assertion then says
  // which one came.
  ASSERT_TRUE(WaitFor([&] { return sink_.Has(kWifiEventConnected) || sink_.Has(kWifiEventFailed); }))
      << "no outcome of the connection";
  const auto events = sink_.Events();
  ASSERT_EQ(events.back().first, kWifiEventConnected);
  EXPECT_EQ(events.back().second, Utf8ToWide(kMarks)) << "the event names the network";
  EXPECT_EQ(manager_->GetConnectedSsid(), kMarks) << "the device list's connected network";
  EXPECT_TRUE(manager_->WiFiHasValidIP());

  EXPECT_EQ(manager_->Disconnect(), kWifiOk);
  EXPECT_TRUE(WaitFor([&] { return manager_->GetConnectedSsid().empty(); })) << "still connected";
  // Each bool adds 0 or 1: disconnecting must not produce a second Connected event.
  int connectedEvents = 0;
  for (const auto& event : sink_.Events()) connectedEvents += event.first == kWifiEventConnected;
  EXPECT_EQ(connectedEvents, 1) << "one connection, one event";

  // The key must not appear in any line, including the logged profile.
  for (const auto& line : log.Lines())
    EXPECT_EQ(line.find(kMarksKey), std::string::npos) << "the key was logged: " << line;
  EXPECT_TRUE(log.Contains("&lt;&amp;&quot;&apos;&gt;")) << "the logged profile shows the escaped name";
}

// The desktop keeps a connection for "Home Net" under a name of its own: the
// network is listed with it (so the page asks no password) and a join goes
// through it, storing nothing new.
class WifiManagerWithSavedConnection : public WifiManagerTest {
 protected:
  // Runs before SetUp, so the mock starts with a saved connection. The colon-separated fields give
  // the connection's name ("Upstairs"), the SSID it matches and its secret.
  WifiManagerWithSavedConnection() { peer_arguments_ = {"--saved", "Upstairs:Home Net:home-secret"}; }
};

TEST_F(WifiManagerWithSavedConnection, ListsTheSavedConnectionAndJoinsThroughIt) {
  EXPECT_EQ(Network(L"Home Net").profile_name, "Upstairs");
  for (const wchar_t* other : {L"<&\"'>", L"Open Cafe", L"Old Router"})
    EXPECT_EQ(Network(other).profile_name, "") << WideToUtf8(other);
  ASSERT_EQ(manager_->Connect(Network(L"Home Net")), kWifiOk);
  ASSERT_TRUE(WaitFor([&] { return sink_.Has(kWifiEventConnected) || sink_.Has(kWifiEventFailed); }));
  EXPECT_EQ(sink_.Events().back().first, kWifiEventConnected);
  // The mock lists the profiles it activated: exactly one, the desktop's own, and no new profile
  // beside it.
  const Json::Value activations = State()["activations"];
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].asString(), "Upstairs");
  EXPECT_EQ(Connections().size(), 1u) << "a profile was stored beside the desktop's";
  EXPECT_EQ(manager_->GetConnectedSsid(), "Home Net");
}

TEST_F(WifiManagerTest, RefusedKeyFailsWithTheReasonAndDropsTheProfile) {
  testsupport::LogCapture log;
  const auto network = Network(L"Home Net");
  ASSERT_EQ(manager_->MakeProfileXml(network, L"not-the-key"), kWifiOk);
  ASSERT_EQ(Connections().size(), 1u);
  // The return value is ignored; the outcome is judged only by the events.
  manager_->Connect(network);
  ASSERT_TRUE(WaitFor([&] { return sink_.Has(kWifiEventFailed); })) << "no failure event";
  for (const auto& event : sink_.Events()) {
    EXPECT_NE(event.first, kWifiEventConnected) << "a refused key connected";
    if (event.first == kWifiEventFailed) {
      // The failure event carries the reason text for missing secrets, the same text
      // WifiReasonText gives.
      EXPECT_EQ(WideToUtf8(event.second), platform::WifiReasonText(platform::kWifiReasonNoSecrets));
    }
  }
  // Polled, because the profile is removed only after the failure has been reported.
  EXPECT_TRUE(WaitFor([&] { return Connections().size() == 0; })) << "the refused key was kept";
  for (const auto& line : log.Lines())
    EXPECT_EQ(line.find("not-the-key"), std::string::npos) << "the key was logged: " << line;
}

// An open network stores no key management and ignores the password. A WEP key goes into wep_key0
// with key_mgmt "none".
TEST_F(WifiManagerTest, OpenAndWepNetworksGetTheirSecurity) {
  struct Case {
    std::wstring name;
    std::wstring password;
    std::string key_mgmt, psk, wep_key0;
  };
  const Case cases[] = {
      {L"Open Cafe", L"ignored", "", "", ""},
      {L"Old Router", L"0123456789", "none", "", "0123456789"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(manager_->MakeProfileXml(Network(c.name), c.password), kWifiOk) << WideToUtf8(c.name);
  }
  const Json::Value connections = Connections();
  // The stored profiles come back in the order they were made, so index i matches cases[i].
  ASSERT_EQ(connections.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(connections[static_cast<int>(i)]["key_mgmt"].asString(), cases[i].key_mgmt) << i;
    EXPECT_EQ(connections[static_cast<int>(i)]["psk"].asString(), cases[i].psk) << i;
    EXPECT_EQ(connections[static_cast<int>(i)]["wep_key0"].asString(), cases[i].wep_key0) << i;
  }
  // A pass phrase NetworkManager cannot use is refused before it is stored.
  EXPECT_EQ(manager_->MakeProfileXml(Network(L"Home Net"), L"short"), kWifiSetProfileFailed);
}

// With a bus but no mock on it, initialisation fails and every later call reports a failure code
// instead of acting.
TEST(WifiManagerWithoutDaemon, ReportsTheClientUnusable) {
  testsupport::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
  WifiManager manager(platform::CreateWifiNetworks());
  EXPECT_EQ(manager.initResult(), kWifiOpenFailed) << "no NetworkManager on the bus";
  EXPECT_EQ(manager.Scan(), kWifiOpenFailed);
  WifiManager::NetworkMap networks;
  EXPECT_EQ(manager.GetNetwork(networks), kWifiListFailed);
  EXPECT_EQ(manager.GetConnectedSsid(), "");
}

// ProfileXml is static text building. The runs of spaces are the template's indentation, so these
// expectations pin the exact whitespace between elements.
TEST(WifiManagerProfile, FollowsTheTemplatesWithEscapedTexts) {
  const std::wstring profile =
      WifiManager::ProfileXml(L"a<b", Dot11AuthAlgorithm::kRsnaPsk, Dot11CipherAlgorithm::kCcmp, true, L"k&y");
  const std::wstring sp31(31, L' '), sp35(35, L' ');
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(profile.rfind(L"<?xml version=\"1.0\"?>" + sp31 + L"<WLANProfile xmlns=", 0), 0u);
  EXPECT_NE(profile.find(L">" + sp35 + L"<name>a&lt;b</name>" + sp35 + L"<SSIDConfig>"), std::wstring::npos);
  EXPECT_NE(profile.find(L"<authentication>WPA2PSK</authentication>" + std::wstring(47, L' ') +
                         L"<encryption>AES</encryption>"),
            std::wstring::npos);
  // The CCMP cipher makes the key a passPhrase, and "k&y" is escaped to "k&amp;y".
  EXPECT_NE(profile.find(L"<keyType>passPhrase</keyType>" + std::wstring(34, L' ') + L"<protected>false</protected>" +
                         std::wstring(34, L' ') + L"<keyMaterial>k&amp;y</keyMaterial>" + std::wstring(30, L' ') +
                         L"</sharedKey>"),
            std::wstring::npos);

  // Without security the slot is empty: only the runs of spaces remain.
  const std::wstring open =
      WifiManager::ProfileXml(L"x", Dot11AuthAlgorithm::kOpen, Dot11CipherAlgorithm::kNone, false, L"");
  // With no key block, the 43- and 39-space runs of indentation that would surround it sit next to
  // each other.
  EXPECT_NE(open.find(L"</authEncryption>" + std::wstring(43 + 39, L' ') + L"</security>"), std::wstring::npos);
  EXPECT_EQ(open.find(L"sharedKey"), std::wstring::npos);

  struct Names {
    Dot11AuthAlgorithm auth;
    Dot11CipherAlgorithm cipher;
    const wchar_t *authName, *encryption, *keyType;
  };
  // All three WEP ciphers map to "WEP" with a networkKey, every other cipher (kNone included) to a
  // passPhrase. kWpaNone and kWpa3Sae both fall back to "open".
  const Names table[] = {
      {Dot11AuthAlgorithm::kOpen, Dot11CipherAlgorithm::kWep, L"open", L"WEP", L"networkKey"},
      {Dot11AuthAlgorithm::kSharedKey, Dot11CipherAlgorithm::kWep40, L"shared", L"WEP", L"networkKey"},
      {Dot11AuthAlgorithm::kWpaPsk, Dot11CipherAlgorithm::kTkip, L"WPAPSK", L"TKIP", L"passPhrase"},
      {Dot11AuthAlgorithm::kRsna, Dot11CipherAlgorithm::kCcmp, L"WPA2", L"AES", L"passPhrase"},
      {Dot11AuthAlgorithm::kWpaNone, Dot11CipherAlgorithm::kWep104, L"open", L"WEP", L"networkKey"},
      {Dot11AuthAlgorithm::kWpa3Sae, Dot11CipherAlgorithm::kNone, L"open", L"none", L"passPhrase"},
  };
  for (const auto& row : table) {
    EXPECT_STREQ(WifiManager::AuthenticationName(row.auth), row.authName);
    EXPECT_STREQ(WifiManager::EncryptionName(row.cipher), row.encryption);
    EXPECT_STREQ(WifiManager::KeyTypeName(row.cipher), row.keyType);
  }
}

}  // namespace
