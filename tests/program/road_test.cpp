// The whole road as a user drives it: the real program in a private network
// namespace with the fake receivers of tests/peers (the control channel and
// the legacy display link on 127.0.0.1), every step a click on the main
// page's own buttons through WebKit's WebDriver.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
// Xlib's macros (None, Bool) must come after the test framework's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "held_sockets.h"
#include "program_fixture.h"
#include "silent_name_server.h"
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
  // The fake receiver: its control channel, and its legacy display link on
  // the product's port, which answers with pictures of width x height and
  // keeps the H.264 it gets in `stream`.
  void StartReceiver(const std::string& stream, int width, int height) {
    ASSERT_TRUE(control_.Start(
        {"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47110", "--announce", kAnnouncement}));
    ASSERT_TRUE(display_.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425"}));
    display_.Command("size " + std::to_string(width) + " " + std::to_string(height));
    display_.Command("dump " + stream);
  }
  // Scan, then the receiver's row; 0 when it never came.
  int Find(const std::string& name) {
    if (!driver_.Click("#scan")) return 0;
    int row = 0;
    testsupport::WaitFor([&] { return (row = RowOf(name)) != 0; }, std::chrono::seconds(90));
    return row;
  }
  // Scan, Connect on the receiver's row, then Mirror once it is connected.
  void ConnectAndMirror() {
    const int row = Find(kName);
    ASSERT_NE(row, 0) << "never listed\n" << Log();
    ASSERT_TRUE(driver_.Click(Row(row) + " .device-connect"));
    ASSERT_NE(control_.WaitFor("CONNECTED"), "") << Log();
    ASSERT_TRUE(Shows("document.getElementById('connectingDialog').hidden"));
    ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-mirror"));
  }

  Peer control_, display_;
};

// The desktop as RandR has it: the screen's size and the monitors on it.
std::string Desktop(const std::string& display) {
  testsupport::ProcessResult screen = testsupport::RunProcess({"env", "DISPLAY=" + display, "xrandr"});
  testsupport::ProcessResult monitors =
      testsupport::RunProcess({"env", "DISPLAY=" + display, "xrandr", "--listmonitors"});
  const size_t at = screen.out.find("current ");
  return (at == std::string::npos ? screen.out : screen.out.substr(at, screen.out.find(',', at) - at)) + "\n" +
         monitors.out;
}

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// The area of the virtual monitor (the extension's, which no output
// drives) in the monitor list; false while there is none.
bool VirtualMonitor(const std::string& desktop, Area* area) {
  std::istringstream lines(desktop);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("VIRTUAL-");
    if (at == std::string::npos) continue;
    const size_t geometry = line.find(' ', at);
    int mmWidth = 0, mmHeight = 0;
    if (geometry != std::string::npos && std::sscanf(line.c_str() + geometry, " %d/%dx%d/%d+%d+%d", &area->width,
                                                     &mmWidth, &area->height, &mmHeight, &area->x, &area->y) == 6) {
      return true;
    }
  }
  return false;
}

// Paints an area of the desktop in one colour, as a window there would show.
void Paint(const std::string& display, const Area& area, unsigned long rgb) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
  XSetForeground(x, gc, rgb);
  XFillRectangle(x, DefaultRootWindow(x), gc, area.x, area.y, unsigned(area.width), unsigned(area.height));
  XFreeGC(x, gc);
  XCloseDisplay(x);
}

// Closes the program's window as a window manager does when the user
// closes it (WM_DELETE_WINDOW); false when the program shows none.
bool CloseWindowOf(const std::string& display, pid_t pid) {
  testsupport::ProcessResult found = testsupport::RunProcess(
      {"env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
  if (found.exit_code != 0) return false;
  const Window window = std::strtoul(found.out.c_str(), nullptr, 10);
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
  XCloseDisplay(x);
  return sent;
}

// The last picture of an H.264 stream, scaled to width x height, as RGB.
std::string LastPicture(const std::string& stream, int width, int height) {
  testsupport::ProcessResult pictures = testsupport::RunProcess(
      {"ffmpeg", "-v", "error", "-i", stream, "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height),
       "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  const size_t size = size_t(width) * height * 3;
  return pictures.out.size() < size ? std::string() : pictures.out.substr(pictures.out.size() - size);
}

TEST_F(Road, FindConnectMirrorStopAndDisconnect) {
  if (!InPrivateNetwork()) return;
  testsupport::TempDir dir;
  const std::string stream = dir.File("stream.h264");
  ASSERT_NO_FATAL_FAILURE(StartReceiver(stream, kDesktopWidth, kDesktopHeight));
  ASSERT_TRUE(StartProgram(kDesktopWidth, kDesktopHeight));

  // 1. Scan lists the receiver by its name, as text.
  const int row = Find(kName);
  ASSERT_NE(row, 0) << "never listed\n" << Log();
  EXPECT_EQ(driver_.Execute("return document.querySelectorAll('#deviceList b').length;").asInt(), 0);

  // 2. Connect: the control channel opens and the row becomes the connected one.
  ASSERT_TRUE(driver_.Click(Row(row) + " .device-connect"));
  ASSERT_NE(control_.WaitFor("CONNECTED"), "") << Log();
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current')")) << Log();
  // The text as drawn, read in one step: the list is drawn again after every
  // search, so an element found a moment before may be gone.
  EXPECT_EQ(
      driver_.Execute("return document.querySelector('#deviceList > li.current .device-name').innerText;").asString(),
      kName);
  ASSERT_TRUE(Shows("document.getElementById('connectingDialog').hidden"));

  // 3. Mirror: the display link carries the desktop as H.264.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-mirror"));
  ASSERT_NE(display_.WaitFor("ENTRY "), "") << Log();
  const std::string frame = "FRAME 7 " + std::to_string(kDesktopWidth) + " " + std::to_string(kDesktopHeight);
  for (int i = 0; i < 10; ++i) ASSERT_NE(display_.WaitFor(frame), "") << "frame " << i << "\n" << Log();
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current .device-mirror.active')"));

  // 4. Off: the mirror stops. Heartbeats share the link with the frames, so
  // once two heartbeats came after the page showed Off, nothing sent before
  // it is still on its way: no frame may come between the second and third.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-off"));
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current .device-off.active')"));
  int heartbeats = 0, late_frames = 0;
  while (heartbeats < 3) {
    const std::string line = display_.NextLine();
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
  EXPECT_NE(control_.WaitFor("EOF"), "") << Log();
  EXPECT_TRUE(Shows("!document.querySelector('#deviceList > li.current')"));
}

// Extend on a desktop that can grow (Xorg with the dummy driver): the
// virtual monitor joins the desktop beside the output, the receiver gets
// that monitor's pictures (what is drawn there, at its size), Off and
// Disconnect give the desktop back as it was (Extend in between puts the
// monitor back), and closing the window ends the program at once and
// cleanly, every thread of ours joined.
TEST_F(Road, ExtendCastsTheVirtualMonitorAndDisconnectGivesTheDesktopBack) {
  if (!InPrivateNetwork()) return;
  if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  testsupport::TempDir dir;
  const std::string stream = dir.File("stream.h264");
  // A receiver larger than the monitor: pictures come at the monitor's size.
  ASSERT_NO_FATAL_FAILURE(StartReceiver(stream, 1920, 1080));
  testsupport::ProgramInNetns::Options options;
  options.dummy_driver = true;
  options.width = 1920;
  options.height = 1080;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {"LD_PRELOAD=" TOVANA_THREADS_AT_EXIT,
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  ASSERT_TRUE(StartProgramAttached(options));
  const std::string before = Desktop(program_.display());
  Area monitor;
  ASSERT_FALSE(VirtualMonitor(before, &monitor)) << before;

  const int row = Find(kName);
  ASSERT_NE(row, 0) << "never listed\n" << Log();
  ASSERT_TRUE(driver_.Click(Row(row) + " .device-connect"));
  ASSERT_NE(control_.WaitFor("CONNECTED"), "") << Log();
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current')")) << Log();
  ASSERT_TRUE(Shows("document.getElementById('connectingDialog').hidden"));

  // Extend: the virtual monitor lies beside the output, inside the grown screen.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-extension"));
  std::string extended;
  // The monitor is listed a moment before the screen has grown to hold it: wait for both.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] {
        return VirtualMonitor(extended = Desktop(program_.display()), &monitor) &&
               extended.find("current 3200 x 1080") != std::string::npos;
      },
      std::chrono::seconds(90)))
      << extended << Log();
  EXPECT_EQ(monitor.width, 1280) << extended;
  EXPECT_EQ(monitor.height, 720) << extended;
  EXPECT_EQ(monitor.x, 1920) << extended;
  EXPECT_NE(extended.find("current 3200 x 1080"), std::string::npos) << extended;
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current .device-extension.active')")) << Log();

  // Magenta on the monitor alone reaches the receiver, at the monitor's size.
  Paint(program_.display(), monitor, 0xFF00FF);
  ASSERT_NE(display_.WaitFor("ENTRY "), "") << Log();
  const std::string frame = "FRAME 7 1280 720";
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(display_.WaitFor(frame), "") << "frame " << i << "\n" << Log();
    // Once more now that the monitor is cast (the desktop's own drawing may
    // have covered it meanwhile): the last pictures show it.
    if (i == 0) Paint(program_.display(), monitor, 0xFF00FF);
  }

  // Off gives the desktop back as it was; the monitor stays plugged, and
  // Extend puts it back, its pictures flowing again.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-off"));
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current .device-off.active')")) << Log();
  std::string after;
  EXPECT_TRUE(
      testsupport::WaitFor([&] { return (after = Desktop(program_.display())) == before; }, std::chrono::seconds(90)))
      << "before Extend:\n"
      << before << "after Off:\n"
      << after;
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-extension"));
  EXPECT_TRUE(
      testsupport::WaitFor([&] { return (after = Desktop(program_.display())) == extended; }, std::chrono::seconds(90)))
      << "extended first:\n"
      << extended << "extended again:\n"
      << after;
  ASSERT_NE(display_.WaitFor("START "), "") << Log();
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(display_.WaitFor(frame), "") << "frame " << i << " after Extend again\n" << Log();
    if (i == 0) Paint(program_.display(), monitor, 0xFF00FF);
  }

  // Disconnect: the receiver sees its control channel close, and the
  // desktop is as it was before Extend.
  ASSERT_TRUE(driver_.Click("#deviceList > li.current .device-disconnect"));
  EXPECT_NE(control_.WaitFor("EOF"), "") << Log();
  EXPECT_TRUE(Shows("!document.querySelector('#deviceList > li.current')"));
  EXPECT_TRUE(
      testsupport::WaitFor([&] { return (after = Desktop(program_.display())) == before; }, std::chrono::seconds(90)))
      << "before Extend:\n"
      << before << "after Disconnect:\n"
      << after;

  testsupport::ProcessResult probe =
      testsupport::RunProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,width,height", "-of", "csv=p=0", stream});
  EXPECT_EQ(probe.out, "h264,1280,720\n") << probe.err;
  const std::string last = LastPicture(stream, 16, 9);
  ASSERT_FALSE(last.empty()) << "no picture decodes";
  const size_t centre = (4 * 16 + 8) * 3;
  EXPECT_GT(uint8_t(last[centre]), 200) << "red";
  EXPECT_LT(uint8_t(last[centre + 1]), 60) << "green";
  EXPECT_GT(uint8_t(last[centre + 2]), 200) << "blue";

  // Closing the window ends the program, cleanly.
  ASSERT_TRUE(CloseWindowOf(program_.display(), program_.pid())) << Log();
  EXPECT_EQ(program_.Wait(), 0) << Log();
  EXPECT_EQ(program_.CountInLog("engines stopped"), 1) << Log();
  EXPECT_EQ(program_.CountInLog("Sanitizer"), 0) << Log();
  EXPECT_EQ(program_.LineWith("threads of ours at exit of Tovana:"), "threads of ours at exit of Tovana:") << Log();
}

// A receiver that answers the display link's start request but drops the
// link's SYNs (as behind a firewall): the link's connect would wait minutes,
// twice. Asked to end (SIGTERM, as at logout: it closes the windows as the
// user does), the program ends at once and cleanly while the receiver still
// holds that connect; the stop, not the system, ended it.
TEST_F(Road, EndsWhileTheDisplayLinkConnectsToAReceiverThatDropsItsSyns) {
  if (!InPrivateNetwork()) return;
  ASSERT_TRUE(control_.Start(
      {"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47110", "--announce", kAnnouncement}));
  ASSERT_TRUE(
      display_.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425", "--drop-syn"}));
  ASSERT_TRUE(StartProgramAttached(testsupport::ProgramInNetns::Options()));
  ASSERT_NO_FATAL_FAILURE(ConnectAndMirror());
  ASSERT_NE(display_.WaitFor("START "), "") << Log();
  ASSERT_TRUE(testsupport::WaitFor([] { return testsupport::ConnectsWaitingOn(2425) == 1; })) << Log();
  // Mirror started the internet check (about 35 s in the namespace, which
  // has none); the end is asked for after it, while the connect still waits.
  ASSERT_TRUE(program_.WaitForLog("Internet still not available")) << Log();
  ASSERT_EQ(testsupport::ConnectsWaitingOn(2425), 1) << Log();

  EXPECT_EQ(program_.Stop(std::chrono::seconds(30)), 0) << "the program did not end while the link connected\n"
                                                        << Log();
  EXPECT_EQ(program_.CountInLog("engines stopped"), 1) << Log();
  EXPECT_EQ(program_.CountInLog("Connect stopped"), 1) << Log();
}

// The program's end while a request of the main page waits for a name its
// name server never answers (the resolver holds the lookup for minutes): the
// update check the user asked for, ended by closing the window, and the
// internet test Mirror starts, ended as at logout. Either way the program
// ends at once and cleanly: the end cancels the request, and nothing waits
// for the resolver. Timed is the program's own end, its engines stopped as
// its last step: well within the update check's own 30 s (and the internet
// test's 35 s of probes, and the resolver's minutes), but with room for a
// checked build on a busy machine, whose plain end alone may take seconds.
// The process's exit after it is not timed (a checked build looks for leaks
// there).
constexpr std::chrono::seconds kPromptEnd{20};

TEST_F(Road, EndsAtOnceWhileTheUpdateCheckWaitsForANameThatNeverResolves) {
  if (!InPrivateNetworkWithSilentNames()) return;
  testsupport::SilentNameServer names;
  ASSERT_TRUE(names.ok());
  const std::string settings = program_.config_home() + "/Tovana/Tovana_Tovana";
  std::filesystem::create_directories(settings);
  testsupport::WriteFile(settings + "/setup.ini", "[Servers]\nWebSite=http://update.silent.test/\n");
  ASSERT_TRUE(StartProgramAttached(testsupport::ProgramInNetns::Options()));
  ASSERT_TRUE(WaitShown("#deviceList"));
  ASSERT_TRUE(driver_.Click("#prefToggle"));
  ASSERT_TRUE(WaitShown("#upgrade"));
  ASSERT_TRUE(driver_.Click("#upgrade"));
  // Without a receiver nothing else asks for the site's name.
  ASSERT_TRUE(testsupport::WaitFor([&] { return names.AskedFor("update.silent.test"); }, std::chrono::seconds(60)))
      << Log();
  ASSERT_TRUE(CloseWindowOf(program_.display(), program_.pid())) << Log();
  EXPECT_TRUE(program_.WaitForLog("engines stopped", kPromptEnd)) << "the end waited for the update check\n" << Log();
  EXPECT_EQ(program_.Wait(), 0) << Log();
}

TEST_F(Road, EndsAtOnceWhileTheInternetTestWaitsForANameThatNeverResolves) {
  if (!InPrivateNetworkWithSilentNames()) return;
  testsupport::SilentNameServer names;
  ASSERT_TRUE(names.ok());
  testsupport::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(dir.File("stream.h264"), kDesktopWidth, kDesktopHeight));
  ASSERT_TRUE(StartProgramAttached(testsupport::ProgramInNetns::Options()));
  ASSERT_NO_FATAL_FAILURE(ConnectAndMirror());
  // Its first probe's name (no other part of the program asks for it).
  ASSERT_TRUE(program_.WaitForLog("Start testing internet.")) << Log();
  ASSERT_TRUE(testsupport::WaitFor([&] { return names.AskedFor("www.google.com"); }, std::chrono::seconds(60)))
      << Log();
  kill(program_.pid(), SIGTERM);
  EXPECT_TRUE(program_.WaitForLog("engines stopped", kPromptEnd)) << "the end waited for the internet test\n" << Log();
  EXPECT_EQ(program_.Wait(), 0) << Log();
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
