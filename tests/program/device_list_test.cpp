// The main page's device list in the real program while searches keep
// ending (one about every three seconds, each sending the list again): the
// rows a user works with stay, and no click on them is lost.
#include <gtest/gtest.h>

#include <cstdio>

#include "private_system_bus.h"
#include "program_fixture.h"
#include "wait_for.h"

namespace programtest {
namespace {

const char kReceiverRow[] = "#deviceList > li[data-ssid='Steady']";
// A receiver's own access point, as the Wi-Fi rows list them.
const char kNetwork[] = "Lobby#1A2B3C4D";
const char kNetworkKey[] = "lobby-key";
const char kNetworkRow[] = "#deviceList > li[data-ssid='Lobby#1A2B3C4D']";
// Another, which the desktop keeps a connection for under a name of its own.
const char kSavedNetwork[] = "Lounge-5E6F7A8B";
const char kSavedConnection[] = "Upstairs";
const char kSavedKey[] = "lounge-key";
const char kSavedRow[] = "#deviceList > li[data-ssid='Lounge-5E6F7A8B']";

using DeviceList = DrivenProgram;

// Each Connect click opens the control channel, each Disconnect click closes
// it: the receiver counts every click. A row drawn anew between a press and
// its release loses the click, so many clicks while searches end find it.
TEST_F(DeviceList, ClicksOnARowAreNeverLostWhileSearchesEnd) {
  if (!InPrivateNetwork()) return;
  Peer receiver;
  ASSERT_TRUE(receiver.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47120", "--announce",
                              "VEVEZURO:1:name=Steady:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=steady:TYPE=tovana"}));
  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(WaitShown(std::string(kReceiverRow) + " .device-connect")) << Log();

  // What the page shows when a button cannot be clicked: its open dialogs
  // and the row's classes.
  auto shown = [&] {
    Json::Value args(Json::arrayValue);
    args.append(kReceiverRow);
    return driver_
        .Execute(
            "var open = Array.prototype.map.call(document.querySelectorAll('.tovana-overlay:not([hidden])'),"
            "  function (d) { return d.id + ' ' + d.textContent.trim(); });"
            "var row = document.querySelector(arguments[0]);"
            "return 'dialogs: [' + open.join(', ') + '] row: ' + (row ? '\"' + row.className + '\"' : 'none');",
            args)
        .asString();
  };
  constexpr int kCycles = 60;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_TRUE(driver_.PersonClick(std::string(kReceiverRow) + ":not(.current) .device-connect"))
        << "cycle " << cycle << ", " << shown() << "\n"
        << Log();
    ASSERT_NE(receiver.WaitFor("CONNECTED"), "") << "Connect click " << cycle << " was lost\n" << Log();
    ASSERT_TRUE(driver_.PersonClick(std::string(kReceiverRow) + ".current .device-disconnect"))
        << "cycle " << cycle << ", " << shown() << "\n"
        << Log();
    ASSERT_NE(receiver.WaitFor("EOF"), "") << "Disconnect click " << cycle << " was lost\n" << Log();
  }
}

// The NetworkManager mock's state: {"device_state", "active_ap", "activations"}.
Json::Value WifiState(testsupport::PeerProcess& wifi) {
  wifi.Send("STATE\n");
  const std::string line = wifi.WaitForLine("STATE ");
  Json::Value state;
  Json::Reader().parse(line.substr(line.find(' ') + 1), state);
  return state;
}

// A password typed into a Wi-Fi row, and the row chosen, outlast the list's
// updates: the row, its field and its button stay the ones the user has. A
// network the desktop already keeps a connection for asks for none: a
// double-click joins it.
TEST_F(DeviceList, WifiRowsKeepATypedPasswordAndJoinASavedNetwork) {
  if (!InPrivateNetwork()) return;
  testsupport::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
  testsupport::PeerProcess wifi;
  ASSERT_TRUE(wifi.Start(
      {"/usr/bin/python3", testsupport::PeersDir() + "/networkmanager_peer.py", "--access-point",
       std::string(kNetwork) + ":" + kNetworkKey, "--access-point", std::string(kSavedNetwork) + ":" + kSavedKey,
       "--saved", std::string(kSavedConnection) + ":" + kSavedNetwork + ":" + kSavedKey},
      "READY"))
      << "the NetworkManager mock did not start";
  // The receiver answers no search until the user has typed: its row coming
  // is the update the typed text must outlast.
  Peer receiver;
  ASSERT_TRUE(receiver.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47121", "--announce",
                              "VEVEZURO:1:name=Steady:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=steady:TYPE=tovana"}));
  receiver.Command("silent");
  ASSERT_TRUE(StartProgram(1280, 800, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()}));
  const std::string row = kNetworkRow;
  ASSERT_TRUE(WaitShown(row + " .wifi-password")) << Log();

  // The user picks the network, types its key, and leaves the field.
  ASSERT_TRUE(driver_.Click(row + " .device-name"));
  ASSERT_TRUE(driver_.Type(row + " .wifi-password", kNetworkKey));
  ASSERT_TRUE(driver_.Click(row + " .device-name"));
  Json::Value args(Json::arrayValue);
  args.append(row);
  driver_.Execute(
      "var r = document.querySelector(arguments[0]);"
      "window.userRow = { row: r, field: r.querySelector('.wifi-password'), button: r.querySelector('.wifi-connect') "
      "};",
      args);

  receiver.Command("answer");
  ASSERT_TRUE(WaitShown(std::string(kReceiverRow))) << Log();
  const Json::Value kept = driver_.Execute(
      "var r = document.querySelector(arguments[0]);"
      "return { sameRow: r === window.userRow.row,"
      "         sameField: r.querySelector('.wifi-password') === window.userRow.field,"
      "         sameButton: r.querySelector('.wifi-connect') === window.userRow.button,"
      "         password: r.querySelector('.wifi-password').value,"
      "         selected: Array.prototype.map.call(document.querySelectorAll('#deviceList > li.selected'),"
      "                                            function (e) { return e.getAttribute('data-ssid'); }) };",
      args);
  EXPECT_TRUE(kept["sameRow"].asBool()) << "the row was drawn anew";
  EXPECT_TRUE(kept["sameField"].asBool()) << "the password field was drawn anew";
  EXPECT_TRUE(kept["sameButton"].asBool()) << "the connect button was drawn anew";
  EXPECT_EQ(kept["password"].asString(), kNetworkKey);
  ASSERT_EQ(kept["selected"].size(), 1u) << "one row is chosen";
  EXPECT_EQ(kept["selected"][0].asString(), kNetwork);

  // Connect joins the network with the key typed before the update: the
  // daemon makes the access point active only for the right key.
  ASSERT_TRUE(driver_.Click(row + " .wifi-connect"));
  std::string joined;
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        joined = WifiState(wifi)["active_ap"].asString();
        return !joined.empty() && joined != "/";
      },
      std::chrono::seconds(90)))
      << "the network was not joined\n"
      << Log();

  // The PC has left the network Steady answered on. Once the program has
  // taken the join in it drops the receivers it found before (the daemon's
  // active access point says nothing of that), and the rows below them move
  // up: a double-click aimed while that is still to come lands under the
  // list. Steady answers no more, so its row going is the list's last change.
  receiver.Command("silent");
  ASSERT_TRUE(Shows("!document.querySelector(\"" + std::string(kReceiverRow) + "\")"))
      << "Steady's row stayed after the join\n"
      << Log();

  // The saved network: no password typed, a double-click on its row joins it
  // through the desktop's connection, which the daemon activates only with
  // the network's key, and no second connection is stored for it.
  ASSERT_TRUE(driver_.DoubleClick(std::string(kSavedRow) + " .device-name"));
  Json::Value state;
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        state = WifiState(wifi);
        const Json::Value& activations = state["activations"];
        return activations.size() > 0 && activations[activations.size() - 1].asString() == kSavedConnection &&
               state["active_ap"].asString() != joined && state["active_ap"].asString() != "/";
      },
      std::chrono::seconds(90)))
      << "the saved network was not joined: " << state.toStyledString() << Log();
  wifi.Send("CONNECTIONS\n");
  const std::string line = wifi.WaitForLine("CONNECTIONS ");
  Json::Value connections;
  Json::Reader().parse(line.substr(line.find(' ') + 1), connections);
  std::string savedHex;
  for (unsigned char c : std::string(kSavedNetwork)) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", c);
    savedHex += digits;
  }
  int stored = 0;
  for (const Json::Value& connection : connections) stored += connection["ssid_hex"].asString() == savedHex;
  EXPECT_EQ(stored, 1) << "connections for the saved network: " << line;
}

}  // namespace
}  // namespace programtest
