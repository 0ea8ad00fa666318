// The device table fed with announcements as receivers send them.
#include <gtest/gtest.h>

#include "receiver/BonjourImp.h"
#include "receiver/ProjectorManager.h"
#include "receiver/RemoteControl.h"
#include "test_support.h"

namespace {

// Builds an IPv4 sender endpoint from dotted text and a port, as a received announcement carries.
SenderEndpoint From(const char* address, unsigned short port) {
  return SenderEndpoint(boost::asio::ip::make_address_v4(address), port);
}

// A listener that keeps each found device and counts connect-state and service calls, so tests can
// check who was told what.
struct FoundCounter : IPMListener {
  void OnProjectorFound(const ProjectorInfo& device) override { found.push_back(device); }
  void OnConnectState(ProjectorSnapshot) override { ++connectStates; }
  void OnGetService(uint32_t, uint32_t, uint32_t, uint32_t) override { ++services; }
  std::vector<ProjectorInfo> found;
  int connectStates = 0;
  int services = 0;
};

}  // namespace

TEST(ProjectorManager, NewAnnouncementsBecomeRecords) {
  // field names the ProjectorInfo member picked in the dispatch below, and expected is that
  // member's text.
  struct Case {
    const char* text;
    const char* field;
    std::string expected;
  } cases[] = {
      {"vevezuro:x", "family", "TOVANA"},
      {"vevezuro:x", "type", "DONGLE"},
      {"vevezuro:x", "service", "83FF"},
      {"vevezuro:x", "webroot", "http://10.0.0.5/"},
      {"vevezuro:x", "vendor", ""},
      {"VEVEZURO:1:vendor=Abc", "vendor", "Abc"},
      {"VEVEZURO:1:VENDORX", "vendor", ""},
      {"VEVEZURO:1:ADEC=aac", "adec", "AAC"},
      {"VEVEZURO:1:name=A:name=B", "name", "B"},
      {"VEVEZURO:1:HOSTNAME=host", "name", "host"},
      {"VEVEZURO:1:tovana.service.windows=1:tovana.service.windows=2", "service", "1"},
      {"VEVEZURO:1:TOVANA.SERVICE.WINDOWS=43FF", "service", "43ff"},
      {"VEVEZURO:1:tovana.service.windows=1:tovana.service.windows.tw=2", "service", "2"},
      {"VEVEZURO:1:tovana.service.windows.us=5", "service", "83FF"},
      {"VEVEZURO:1:webroot=http%3A%2F%2F10.0.0.5%3A8080%2F", "webroot", "http://10.0.0.5:8080/"},
      {"VEVEZURO:1:webroot=http://10.0.0.5/", "webroot", "http"},
      {"VEVEZURO:1:MDM=1", "mdm", "1"},
      {"VEVEZURO:1:MDM=11", "mdm", "0"},
      {"VEVEZURO::TYPE=wire:FAMILY=VIRAZAZOV", "type", "wire"},
  };
  // More rules shown by the cases: a key without "=", such as VENDORX, sets nothing; MDM reads as
  // true only for exactly "1"; percent-escapes in values are decoded, while a raw colon ends the
  // value; an empty version field is still accepted.
  for (const auto& c : cases) {
    // The country "TW" makes tovana.service.windows.tw win over the plain service item. An item
    // for another country, such as .us, is ignored.
    ProjectorManager table("TW");
    FoundCounter listener;
    table.AddListener(&listener);
    table.OnRemoteAnnounce(From("10.0.0.5", 5000), c.text);
    ASSERT_EQ(listener.found.size(), 1u) << c.text;
    auto list = table.GetProjectorList();
    ASSERT_EQ(list.count("10.0.0.5"), 1u) << c.text;
    const ProjectorInfo& r = list["10.0.0.5"];
    EXPECT_EQ(r.m_ip, 0x0A000005u);
    EXPECT_EQ(r.m_port, 5000);
    // The raw text is kept exactly as received, including its letter case.
    EXPECT_EQ(r.m_announcement, c.text);
    std::string field = c.field;
    // An unknown field name yields "?", which no case expects, so a misspelt field in the table
    // fails the check.
    std::string got = field == "family"    ? r.m_family
                      : field == "type"    ? r.m_type
                      : field == "service" ? r.m_serviceCode
                      : field == "webroot" ? r.m_webroot
                      : field == "vendor"  ? r.m_vendor
                      : field == "adec"    ? r.m_adec
                      : field == "name"    ? r.m_name
                      : field == "mdm"     ? std::string(r.m_mdm ? "1" : "0")
                                           : "?";
    EXPECT_EQ(got, c.expected) << c.text << " / " << c.field;
  }
  // The word alone is no announcement.
  ProjectorManager table("TW");
  // With no field after the word, no record is made.
  table.OnRemoteAnnounce(From("10.0.0.5", 5000), "VEVEZURO");
  EXPECT_TRUE(table.GetProjectorList().empty());
}

// Once a sender has a record, later announcements only update it: no defaults are applied again
// and the listener is not told again.
TEST(ProjectorManager, ChangedAnnouncementsUpdateWithoutDefaults) {
  ProjectorManager table("TW");
  FoundCounter listener;
  table.AddListener(&listener);
  auto sender = From("10.0.0.7", 6000);
  table.OnRemoteAnnounce(sender, "VEVEZURO:1:name=Old:MODEL=m1:tovana.service.windows=8083ff");
  // The same text in another letter case changes nothing.
  table.OnRemoteAnnounce(sender, "vevezuro:1:NAME=Old:model=m1:tovana.service.windows=8083ff");
  EXPECT_EQ(table.GetProjectorList()["10.0.0.7"].m_model, "m1");
  // Items that are missing keep their values; a service item for another
  // country keeps the code.
  table.OnRemoteAnnounce(sender, "VEVEZURO:1:MODEL=m2:tovana.service.windows.jp=1");
  auto r = table.GetProjectorList()["10.0.0.7"];
  EXPECT_EQ(r.m_model, "m2");
  EXPECT_EQ(r.m_name, "Old");
  EXPECT_EQ(r.m_serviceCode, "8083ff");
  // An empty name stays empty on update.
  table.OnRemoteAnnounce(sender, "VEVEZURO:1:name=");
  EXPECT_EQ(table.GetProjectorList()["10.0.0.7"].m_name, "");
  // All four announcements from port 6000 produced a single found report.
  EXPECT_EQ(listener.found.size(), 1u);

  // Two source ports: two reports, one entry.
  table.OnRemoteAnnounce(From("10.0.0.7", 6001), "VEVEZURO:1:name=Second");
  EXPECT_EQ(listener.found.size(), 2u);
  // Records are keyed by address only, so the second port is reported again but shares the entry.
  EXPECT_EQ(table.GetProjectorList().size(), 1u);
}

// Each AgeProjectors call ages every record, and an announcement renews one. quiet is still listed
// before the tenth call in the loop and gone after it, so ten ageing passes without an
// announcement remove a record. chatty is renewed after each pass and stays.
TEST(ProjectorManager, SilentReceiversAgeOut) {
  ProjectorManager table("");
  auto quiet = From("10.0.0.1", 1), chatty = From("10.0.0.2", 2);
  table.OnRemoteAnnounce(quiet, "VEVEZURO:1");
  table.OnRemoteAnnounce(chatty, "VEVEZURO:1");
  for (int pass = 1; pass <= 10; ++pass) {
    EXPECT_EQ(table.GetProjectorList().count("10.0.0.1"), 1u) << "pass " << pass;
    table.AgeProjectors();
    table.OnRemoteAnnounce(chatty, "VEVEZURO:1");
  }
  auto list = table.GetProjectorList();
  EXPECT_EQ(list.count("10.0.0.1"), 0u);
  EXPECT_EQ(list.count("10.0.0.2"), 1u);
}

TEST(ProjectorManager, ChoosingAndConnectionState) {
  ProjectorManager table("");
  FoundCounter listener;
  table.AddListener(&listener);
  std::string name = "untouched";
  bool screenShare = false;
  // An empty table has nothing to choose, so setup fails.
  EXPECT_FALSE(table.SetupProjector("", &name, &screenShare));
  table.OnRemoteAnnounce(From("10.0.0.9", 1), "VEVEZURO:1:name=nine");
  // TYPE=OvScreen is what makes screenShare come back true for "ten".
  table.OnRemoteAnnounce(From("10.0.0.10", 1), "VEVEZURO:1:name=ten:TYPE=OvScreen");
  // An unknown address fails without touching the outputs.
  EXPECT_FALSE(table.SetupProjector("10.0.0.11", &name, &screenShare));
  EXPECT_EQ(name, "untouched");
  testsupport::LogCapture logs;
  // An empty address picks the default device, which is the first record in key order.
  ASSERT_TRUE(table.SetupProjector("", &name, &screenShare));
  EXPECT_EQ(name, "ten");  // texts order by bytes: "10.0.0.10" < "10.0.0.9"
  EXPECT_TRUE(screenShare);
  EXPECT_TRUE(logs.Contains("[JL_INFO]Connect to default device - [ProjectorManager::SetupProjector]"));

  // Without a current device nothing is set up and nobody is told.
  table.SetWireMode();
  table.OnGetService(1, 2, 3, 4);
  EXPECT_FALSE(table.IsConnected());
  EXPECT_EQ(listener.connectStates, 0);
  EXPECT_EQ(listener.services, 0);
  EXPECT_TRUE(logs.Contains("[JL_WARN]ResetUI: projector is NULL"));

  // UseCurrentRecord makes the chosen record current. After that, wire mode connects and tells the
  // listener once.
  table.UseCurrentRecord();
  table.SetWireMode();
  EXPECT_TRUE(table.IsConnected());
  EXPECT_EQ(listener.connectStates, 1);
  // Clearing the list keeps the current device, which is still "ten".
  table.ClearProjectors();
  ASSERT_NE(table.GetCurrentProjector(), nullptr);
  EXPECT_EQ(table.GetCurrentProjector()->m_name, "ten");
}

TEST(ProjectorManager, BrowsedScreenShareReceivers) {
  struct Case {
    std::map<std::string, std::string> txt;
    std::string service;
    std::string srcvers;
  } cases[] = {
      {{{"wmr", "false"}, {"srcvers", "1.2"}}, "4230003", "1.2"},
      {{{"wmr", "1"}}, "4238003", "NULL"},
      {{}, "4238003", "NULL"},
  };
  for (const auto& c : cases) {
    ProjectorManager table("");
    ServiceRecord record;
    record.m_address = 0xC0A80105;
    record.m_port = 7000;
    record.m_name = "Room";
    record.m_txt = c.txt;
    // Event 0 adds the entry, and event 1 below removes it again.
    table.AddBonjourDevice(0, &record);
    auto r = table.GetProjectorList()["192.168.1.5"];
    EXPECT_EQ(r.m_serviceCode, c.service);
    EXPECT_EQ(r.m_srcvers, c.srcvers);
    EXPECT_EQ(r.m_webroot, "http://192.168.1.5:7000");
    EXPECT_EQ(r.m_type, "ovscreen");
    table.AddBonjourDevice(1, &record);
    EXPECT_TRUE(table.GetProjectorList().empty());
  }
}

// ParseServiceCode is expected to act like strtoul in base 16, clamped to 32 bits. Leading spaces
// and a 0x prefix are allowed, and "-1" wraps to all ones. One sign is accepted, but "--1" has no
// digits and gives 0. Any value above 0xFFFFFFFF saturates, including 2^32 ("100000000").
TEST(RemoteControl, ServiceCodeReadsAsA32BitStrtoul) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"83FF", 0x83FFu},
      {"8083ff", 0x8083FFu},
      {" 0x800000", 0x800000u},
      {"zz", 0u},
      {"", 0u},
      {"-1", 0xFFFFFFFFu},
      {"+10", 0x10u},
      {"--1", 0u},
      {"123456789AB", 0xFFFFFFFFu},  // saturates, so bit 23 reads as set
      {"FFFFFFFF", 0xFFFFFFFFu},
      {"100000000", 0xFFFFFFFFu},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseServiceCode(c.text), c.value) << c.text;
}
