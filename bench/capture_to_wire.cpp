// The capture-to-wire path per frame on a 1920x1080 private X server at 30
// frames a second: grab (XShm), convert to I420 (Pixolt), encode (x264, as the
// transmitter configures it) and queue, then the send thread writes the
// record to the fake legacy receiver on loopback. A child process keeps the
// desktop moving. Prints the latency from the grab's start to the record's
// last byte written (p50, p99), the CPU time per frame of this process and
// each stage's share; with --report every N seconds it prints the soak
// figures as it goes (captured, sent, dropped, longest gap between two sent
// pictures, resident memory).
//
//   capture_to_wire_bench [--seconds N] [--report N]
//   taskset -c 0,1 capture_to_wire_bench ...   (pinned to two cores)
#include <X11/Xlib.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/PixoltLibrary.h"
#include "platform/clock.h"
#include "platform/screen_grabber.h"
#include "session/OvDisplaySocket.h"
#include "session/OvDisplayTransmitter.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

// The server size, the drawer's bounds and the frame rate that paces both the drawer and the
// capture loop.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
// Integer division: 33333 microseconds per frame at 30 a second.
constexpr int64_t kFrameMicros = 1000000 / kFps;

// A desktop that moves like a busy one: scrolling stripes, boxes crossing
// the screen and lines of text, redrawn 30 times a second.
[[noreturn]] void DrawDesktop(const std::string& display) {
  // Runs in the forked child on a connection of its own; _exit leaves without running the parent's
  // destructors or exit handlers.
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) _exit(1);
  const Window root = DefaultRootWindow(x);
  GC gc = XCreateGC(x, root, 0, nullptr);
  for (unsigned frame = 0;; ++frame) {
    // Twelve bands of 90 rows cover all 1080 rows; each band's grey level shifts by one step per
    // frame and wraps every 200 steps.
    for (int band = 0; band < 12; ++band) {
      XSetForeground(x, gc, 0x102030u + ((band * 37 + frame) % 200) * 0x010101u);
      XFillRectangle(x, root, gc, 0, band * 90, kWidth, 90);
    }
    // Boxes of 120x80 move at speeds set by their index; positions wrap at the screen size, so a
    // box near an edge is clipped by the server.
    for (int box = 0; box < 24; ++box) {
      XSetForeground(x, gc, 0x00ff8040u ^ (box * 0x0a1b2cu));
      const int bx = static_cast<int>((box * 97 + frame * (3 + box % 5)) % kWidth);
      const int by = static_cast<int>((box * 53 + frame * (1 + box % 3)) % kHeight);
      XFillRectangle(x, root, gc, bx, by, 120, 80);
    }
    XSetForeground(x, gc, 0xffffffu);
    // Forty lines, 26 rows apart, whose text carries the frame number and whose start shifts right
    // by one pixel a frame, back to 40 every 200 frames.
    for (int line = 0; line < 40; ++line) {
      char text[96];
      const int n =
          std::snprintf(text, sizeof text, "frame %u line %d the quick brown fox jumps over the lazy dog", frame, line);
      XDrawString(x, root, gc, 40 + static_cast<int>(frame % 200), 20 + line * 26, text, n);
    }
    // Each round is drawn on the server before the drawer sleeps for one frame time.
    XSync(x, False);
    std::this_thread::sleep_for(std::chrono::microseconds(kFrameMicros));
  }
}

// User plus system time of this process and all its threads, in seconds.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ResidentMiB() {
  long pages = 0, resident = 0;
  // The second field of statm is the resident size in pages; it stays 0 when the file cannot be
  // read, and pages times the page size gives bytes.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

// Sorts a copy and picks the nearest rank with rounding: with 100 values, p=0.99 gives index 98
// (98.01+0.5 truncated) and p=1.0 the maximum; microseconds come back as milliseconds.
double Percentile(std::vector<int64_t> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at] / 1000.0;
}

// What the send thread reports of the pictures it wrote.
struct Results {
  // Guards the fields below, which the transmitter's send thread writes through the hook while
  // main reads them.
  std::mutex lock;
  std::vector<int64_t> latency;  // grab start to last byte written
  // lastSent 0 means nothing has been sent yet, so the first picture opens no gap.
  int64_t lastSent = 0, longestGap = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20, report = 0;
  // Each flag takes the next argument as its value; a flag in last place is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0)
      seconds = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--report") == 0)
      report = std::atoi(argv[++i]);
  }
  cpu_set_t cpus;
  // Counts the cores this process may run on, so a taskset pin to two cores shows as two.
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("capture to wire: %dx%d at %d fps, %d s, %d cores\n", kWidth, kHeight, kFps, seconds, CPU_COUNT(&cpus));

  testsupport::XvfbDisplay xvfb(kWidth, kHeight);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  // The child draws until it is killed at the end, while the parent goes on to capture.
  const pid_t drawer = fork();
  if (drawer == 0) DrawDesktop(xvfb.name());

  testsupport::PeerProcess receiver;
  const int port = testsupport::FreeUdpPort();
  // The fake receiver counts as started once it prints READY.
  if (!receiver.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", std::to_string(port)},
                      "READY")) {
    std::fprintf(stderr, "fake receiver did not start\n");
    return 1;
  }
  testsupport::TempDir dir;
  // Each command is sent as one line, and its DONE is awaited before the next.
  for (const std::string& command : {std::string("quiet"), "dump " + dir.File("stream.h264")}) {
    receiver.Send(command + "\n");
    receiver.WaitForLine("DONE");
  }

  PixoltLibrary pixolt(PIXOLT_LIBRARY_PATH);
  // Load returns 0 on success; without the library there is no conversion to measure.
  if (pixolt.Load() != 0) {
    std::fprintf(stderr, "Pixolt did not load\n");
    return 1;
  }
  auto grabber = platform::CreateScreenGrabber();

  OvDisplaySocketSettings settings;
  settings.port = static_cast<uint16_t>(port);
  OvDisplaySocket socket(settings);
  socket.CreateClients();
  socket.SetReceiver(0x7f000001);
  if (!socket.ConnectTCP()) {
    std::fprintf(stderr, "no link to the fake receiver\n");
    return 1;
  }

  Results results;
  OvDisplayTransmitter transmitter;
  transmitter.UpdateSettings(
      [](OvDisplayTransmitter::EncoderSettings& s) {
        s.targetWidth = kWidth;
        s.targetHeight = kHeight;
        s.fitToTarget = true;
      },
      false);
  // Called for each picture written; stamp is the t0 given with the buffer, so the latency runs
  // from the grab's start to the last byte.
  transmitter.SetPictureSentHook([&](int64_t stamp, int64_t sentAt) {
    std::lock_guard<std::mutex> lock(results.lock);
    results.latency.push_back(sentAt - stamp);
    // The gap is taken between consecutive written pictures.
    if (results.lastSent != 0) results.longestGap = std::max(results.longestGap, sentAt - results.lastSent);
    results.lastSent = sentAt;
  });
  transmitter.Start(&socket);
  transmitter.SetStreaming(true);

  std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> i420(luma * 3 / 2);
  std::vector<int64_t> grab, convert, encode;
  // The first second warms the encoder and the ring up; it is not counted.
  const int warmFrames = kFps, frames = seconds * kFps;
  double cpuStart = 0, rssMinute = 0;
  uint64_t counted = 0;
  int64_t next = platform::MonotonicMicros();
  const int64_t start = next;
  for (int frame = 0; frame < warmFrames + frames; ++frame) {
    // At the end of warm-up CPU time starts counting, and the send thread's figures so far are
    // dropped.
    if (frame == warmFrames) {
      cpuStart = CpuSeconds();
      std::lock_guard<std::mutex> lock(results.lock);
      results.latency.clear();
      results.longestGap = 0;
    }
    const int64_t t0 = platform::MonotonicMicros();
    // Grabs the whole screen into a BGRA buffer with kWidth*4-byte rows; a failed grab ends the
    // run early with what was counted.
    if (grabber->Grab(0, 0, 0, kWidth, kHeight, bgra.data(), kWidth * 4) != platform::GrabOutcome::ok) {
      std::fprintf(stderr, "grab failed\n");
      break;
    }
    const int64_t grabbed = platform::MonotonicMicros();
    // Y plane first, then U at luma and V at luma*5/4, chroma rows kWidth/2 wide: at 1920x1080 U
    // starts at 2073600 and V at 2592000.
    pixolt.RGB32ToYCbCr420Planar(bgra.data(), kWidth * 4, i420.data(), kWidth, i420.data() + luma, kWidth / 2,
                                 i420.data() + luma * 5 / 4, kWidth / 2, kWidth, kHeight);
    const int64_t converted = platform::MonotonicMicros();
    // The time spent in this call is the encode stage; t0 travels with the picture to the send
    // hook.
    transmitter.SetVideoBuffer(i420.data(), static_cast<int>(i420.size()), kWidth, kHeight, 7, t0);
    const int64_t queued = platform::MonotonicMicros();
    if (frame >= warmFrames) {
      ++counted;
      grab.push_back(grabbed - t0);
      convert.push_back(converted - grabbed);
      encode.push_back(queued - converted);
    }
    const int64_t elapsed = queued - start;
    // Resident memory is sampled once, on the first frame a minute or more after the start.
    if (rssMinute == 0 && elapsed >= 60000000) rssMinute = ResidentMiB();
    // With --report 5 this prints every 150 measured frames, about every five seconds; the frame
    // where measuring starts is skipped.
    if (report > 0 && frame > warmFrames && (frame - warmFrames) % (report * kFps) == 0) {
      const auto c = transmitter.GetCounters();
      std::lock_guard<std::mutex> lock(results.lock);
      std::printf("  %4lld s: captured %llu sent %llu dropped %llu longest gap %.1f ms rss %.1f MiB\n",
                  static_cast<long long>(elapsed / 1000000), static_cast<unsigned long long>(c.picturesIn),
                  static_cast<unsigned long long>(c.picturesSent), static_cast<unsigned long long>(c.picturesDropped),
                  results.longestGap / 1000.0, ResidentMiB());
      std::fflush(stdout);
    }
    // The deadline advances by a fixed step from the start, so a late frame does not shift later
    // ones; when behind, frames follow without sleeping until caught up.
    next += kFrameMicros;
    const int64_t wait = next - platform::MonotonicMicros();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
  }
  // Allows up to two seconds for the send thread to empty the queue, then a little more for the
  // last write to reach the hook.
  for (int i = 0; i < 200 && transmitter.QueuedEntries() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // CPU time is read before Stop, so teardown is not counted.
  const double cpu = CpuSeconds() - cpuStart;
  const auto counters = transmitter.GetCounters();
  transmitter.Stop();

  // Held to the end of main while the results are read.
  std::lock_guard<std::mutex> lock(results.lock);
  // Mean of microsecond samples in milliseconds; 0 for none.
  auto mean = [](const std::vector<int64_t>& v) {
    double sum = 0;
    for (int64_t x : v) sum += static_cast<double>(x);
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size()) / 1000.0;
  };
  // Send: from the queue to the last byte written, the rest of the latency.
  const double latencyMean = mean(results.latency);
  // The send share is what the mean latency leaves after the three measured stages, clamped at
  // zero when they add up to more.
  const double stages[] = {mean(grab), mean(convert), mean(encode),
                           std::max(0.0, latencyMean - mean(grab) - mean(convert) - mean(encode))};
  const double total = stages[0] + stages[1] + stages[2] + stages[3];
  const char* names[] = {"grab", "convert", "encode", "send"};
  std::printf(
      "frames: captured %llu sent %llu dropped %llu (over a slot %llu)\n",
      static_cast<unsigned long long>(counters.picturesIn), static_cast<unsigned long long>(counters.picturesSent),
      static_cast<unsigned long long>(counters.picturesDropped), static_cast<unsigned long long>(counters.oversize));
  std::printf("latency grab -> last byte written: p50 %.2f ms  p99 %.2f ms  max %.2f ms (%zu pictures)\n",
              Percentile(results.latency, 0.5), Percentile(results.latency, 0.99), Percentile(results.latency, 1.0),
              results.latency.size());
  // Percent of one core is CPU seconds over the measured span in seconds: 600 frames at 30 fps is
  // 20 s, so 6 CPU seconds give 10 ms per frame and 30%.
  std::printf("cpu per frame: %.2f ms (%.0f%% of one core at %d fps)\n", cpu * 1000.0 / static_cast<double>(counted),
              cpu * 100.0 / (static_cast<double>(counted) / kFps), kFps);
  for (int i = 0; i < 4; ++i) {
    std::printf("  %-8s %6.2f ms  %5.1f%%\n", names[i], stages[i], total > 0 ? stages[i] * 100.0 / total : 0.0);
  }
  std::printf("longest gap between sent pictures: %.1f ms\n", results.longestGap / 1000.0);
  if (rssMinute > 0)
    std::printf("resident memory: %.1f MiB after 1 min, %.1f MiB at the end\n", rssMinute, ResidentMiB());
  else
    std::printf("resident memory at the end: %.1f MiB\n", ResidentMiB());

  // Ends the drawing child and reaps it before exit.
  kill(drawer, SIGTERM);
  waitpid(drawer, nullptr, 0);
  return 0;
}
