// The whole road as a user drives it: the real program in a private network
// namespace with the fake receivers of tests/peers (the control channel and
// the legacy display link on 127.0.0.1), every step a click on the main
// page's own buttons through WebKit's WebDriver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "program_fixture.h"
#include "wait_for.h"

namespace programtest {
namespace {

constexpr int kDesktopWidth = 1280, kDesktopHeight = 800;
// The receiver's name holds markup: it must show as text.
const char kName[] = "Road <b>Receiver</b>";
const char kAnnouncement[] =
    "VEVEZURO:1:name=Road <b>Receiver</b>:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=roadrx:TYPE=tovana";

class Road : public DrivenProgram {
 protected:
  // Position (from 1) of the row showing `name`, 0 when none does.
  int RowOf(const std::string& name) {
    Json::Value args(Json::arrayValue);
    args.append(name);
    return driver_
        .Execute(
            "var rows = document.querySelectorAll('#deviceList > li');"
            "for (var i = 0; i < rows.length; ++i)"
            "  if (rows[i].querySelector('.device-name').textContent === arguments[0]) return i + 1;"
            "return 0;",
            args)
        .asInt();
  }
  std::string Row(int index) { return "#deviceList > li:nth-child(" + std::to_string(index) + ")"; }
  // Scan, then the receiver's row; 0 when it never came.
  int Find(const std::string& name) {
    if (!driver_.Click("#scan")) return 0;
    int row = 0;
    testsupport::WaitFor([&] { return (row = RowOf(name)) != 0; }, std::chrono::seconds(90));
    return row;
  }
};

TEST_F(Road, FindConnectMirrorStopAndDisconnect) {
  if (!InPrivateNetwork()) return;
  Peer control, display;
  ASSERT_TRUE(control.Start(
      {"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47110", "--announce", kAnnouncement}));
  // The legacy display link on its product port.
  ASSERT_TRUE(display.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425"}));
  testsupport::TempDir dir;
  const std::string stream = dir.File("stream.h264");
  display.Command("size " + std::to_string(kDesktopWidth) + " " + std::to_string(kDesktopHeight));
  display.Command("dump " + stream);
  ASSERT_TRUE(StartProgram(kDesktopWidth, kDesktopHeight));

  // 1. Scan lists the receiver by its name, as text.
  const int row = Find(kName);
  ASSERT_NE(row, 0) << "never listed\n" << Log();
  EXPECT_EQ(driver_.Execute("return document.querySelectorAll('#deviceList b').length;").asInt(), 0);

  // 2. Connect: the control channel opens and the row becomes the connected one.
  ASSERT_TRUE(driver_.Click(Row(row) + " .device-connect"));
  ASSERT_NE(control.WaitFor("CONNECTED"), "") << Log();
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current')")) << Log();
  // The text as drawn, read in one step: the list is drawn again after every
  // search, so an element found a moment before may be gone.
  EXPECT_EQ(
      driver_.Execute("return document.querySelector('#deviceList > li.current .device-name').innerText;").asString(),
      kName);
  ASSERT_TRUE(Shows("document.getElementById('connectingDialog').hidden"));

  // 3. Mirror: the display link carries the desktop as H.264.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-mirror"));
  ASSERT_NE(display.WaitFor("ENTRY "), "") << Log();
  const std::string frame = "FRAME 7 " + std::to_string(kDesktopWidth) + " " + std::to_string(kDesktopHeight);
  for (int i = 0; i < 10; ++i) ASSERT_NE(display.WaitFor(frame), "") << "frame " << i << "\n" << Log();
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current .device-mirror.active')"));

  // 4. Off: the mirror stops. Heartbeats share the link with the frames, so
  // once two heartbeats came after the page showed Off, nothing sent before
  // it is still on its way: no frame may come between the second and third.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-off"));
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current .device-off.active')"));
  int heartbeats = 0, late_frames = 0;
  while (heartbeats < 3) {
    const std::string line = display.NextLine();
    ASSERT_NE(line, "") << "the link went quiet";
    if (line == "HEARTBEAT") ++heartbeats;
    if (heartbeats == 2 && line.rfind("FRAME 7 ", 0) == 0) ++late_frames;
  }
  EXPECT_EQ(late_frames, 0) << "frames went on after Off";

  // What the receiver got decodes whole, at the desktop's size.
  testsupport::ProcessResult probe =
      testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,width,height", "-of", "csv=p=0", stream});
  EXPECT_EQ(probe.out, "h264," + std::to_string(kDesktopWidth) + "," + std::to_string(kDesktopHeight) + "\n")
      << probe.err;
  testsupport::ProcessResult decode =
      testsupport::RunProcess({"ffmpeg", "-v", "error", "-xerror", "-i", stream, "-f", "null", "-"});
  EXPECT_EQ(decode.exit_code, 0) << decode.err;

  // Mirroring started the internet check; in the namespace it finds none and
  // asks, in a dialog over the page, to open the settings (about 35 s after
  // Mirror). A user answers it before going on; a click meant for the page
  // would land on the dialog.
  ASSERT_TRUE(program_.WaitForLog("Internet still not available")) << Log();
  ASSERT_TRUE(WaitShown("#askSettingDialog"));
  ASSERT_TRUE(driver_.Click("#askSettingDialog [data-action=cancel]"));
  ASSERT_TRUE(Shows("document.getElementById('askSettingDialog').hidden"));

  // Disconnect: the receiver sees its control channel close.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-disconnect"));
  EXPECT_NE(control.WaitFor("EOF"), "") << Log();
  EXPECT_TRUE(Shows("!document.querySelector('#deviceList > li.current')"));
}

// 5. A receiver that never completes Connect, and one that drops the
// channel it had.
TEST_F(Road, ConnectFailuresReachThePageAsTheirErrors) {
  if (!InPrivateNetwork()) return;
  // A JSON-RPC receiver (bit 23 of its service code) that never answers:
  // the channel opens, but the receiver never takes the sender on.
  Peer mute, plain;
  ASSERT_TRUE(mute.Start(
      {"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47111", "--address", "127.0.0.2",
       "--announce",
       "VEVEZURO:1:name=Mute:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=mute:TYPE=tovana:tovana.service.windows=800000"}));
  ASSERT_TRUE(plain.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47112", "--address",
                           "127.0.0.3", "--announce",
                           "VEVEZURO:1:name=Plain:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=plain:TYPE=tovana"}));
  ASSERT_TRUE(StartProgram());

  int row = Find("Mute");
  ASSERT_NE(row, 0) << Log();
  ASSERT_TRUE(driver_.Click(Row(row) + " .device-connect"));
  ASSERT_NE(mute.WaitFor("CONNECTED"), "");
  std::string message;
  ASSERT_TRUE(testsupport::WaitFor([&] { return !(message = Message()).empty(); }, std::chrono::seconds(90))) << Log();
  EXPECT_EQ(message, "Could not connect to the receiver.");
  ASSERT_TRUE(driver_.Click("#messageOk"));

  row = Find("Plain");
  ASSERT_NE(row, 0) << Log();
  ASSERT_TRUE(driver_.Click(Row(row) + " .device-connect"));
  ASSERT_NE(plain.WaitFor("CONNECTED"), "");
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current')")) << Log();
  plain.Command("reset");
  ASSERT_TRUE(testsupport::WaitFor([&] { return !(message = Message()).empty(); }, std::chrono::seconds(90))) << Log();
  // The engine's reason after the product's word, untranslated.
  EXPECT_EQ(message, "Device disconnect");
}

}  // namespace
}  // namespace programtest
