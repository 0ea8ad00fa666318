// Start-up: from starting the program (build/Tovana) to its first page
// painted, against a bare WebKitGTK window (this program with --bare) that
// opens the same page from a file, its style sheets and scripts from the
// same files the program serves. Both run the same way: inside a private
// network namespace with only loopback up (the program searches for
// receivers once its page is loaded), on an Xvfb of their own, with a
// private XDG home. "Painted" is seen from outside alike for both: the
// screen is read every few milliseconds until the page's header colour
// shows. Starts alternate (which one goes first changes from round to
// round); one unmeasured start of each warms the caches first. Prints the
// medians, their ratio and the program's log lines with the time each came
// at, from its median start.
//
// Usage (as root): startup_bench [program, default ./Tovana] [starts, default 10]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program_in_netns.h"
#include "test_support.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kInNamespace[] = "TOVANA_STARTUP_BENCH_NETNS";
// The header colour of the pages' shared look (--tovana-accent), bare or
// under the shade of a dialog's overlay (black at 0.35), which the program's
// page shows while its first search runs.
constexpr int kHeader[3] = {0x0b, 0x6b, 0xcb};
constexpr double kUnderOverlay = 0.65;

bool IsHeader(unsigned long pixel) {
  const int rgb[3] = {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
                      static_cast<int>(pixel & 0xff)};
  bool bare = true, shaded = true;
  for (int k = 0; k < 3; ++k) {
    bare = bare && rgb[k] == kHeader[k];
    shaded = shaded && std::abs(rgb[k] - static_cast<int>(kHeader[k] * kUnderOverlay + 0.5)) <= 2;
  }
  return bare || shaded;
}

int BareWindow(const char* uri) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 450, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The main page with its http://tests/ addresses turned into the files
// behind them.
std::string WritePage(const std::string& dir) {
  const std::string source = testsupport::SourceDir();
  std::string page = testsupport::ReadFile(source + "/resources/main.html");
  ReplaceAll(page, "http://tests/javascript/", "file:///usr/share/javascript/");
  ReplaceAll(page, "http://tests/", "file://" + source + "/resources/");
  const std::string path = dir + "/main.html";
  testsupport::WriteFile(path, page);
  return "file://" + path;
}

// Whether the header colour shows anywhere in the top of the screen.
bool HeaderShows(Display* display) {
  const int width = DisplayWidth(display, 0);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, 160, AllPlanes, ZPixmap);
  if (!image) return false;
  bool found = false;
  for (int y = 0; y < 160 && !found; y += 4)
    for (int x = 0; x < width && !found; x += 4) found = IsHeader(XGetPixel(image, x, y));
  XDestroyImage(image);
  return found;
}

struct Start {
  double seconds = -1;
  std::string log;  // the program's standard error, each line after its time
};

// Starts argv with env, waits for the header, ends it; the time to the
// header, or -1 when it did not show within a minute.
Start TimeOne(Display* display, const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto begin = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(pipe_fds[1], 2);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Start result;
  std::thread reader([&] {
    std::string line;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1) {
      if (c != '\n') {
        line += c;
        continue;
      }
      char at[32];
      std::snprintf(at, sizeof at, "%8.3f s  ", std::chrono::duration<double>(Clock::now() - begin).count());
      result.log += at + line.substr(0, 150) + "\n";
      line.clear();
    }
  });
  while (Clock::now() - begin < std::chrono::minutes(1)) {
    if (HeaderShows(display)) {
      result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 300 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  reader.join();
  ::close(pipe_fds[0]);
  // The screen is clear again before the next start.
  for (int i = 0; i < 500 && HeaderShows(display); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return result;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--bare") return BareWindow(argv[2]);
  if (!std::getenv(kInNamespace)) {
    // Again, inside a network namespace of its own with loopback up.
    std::vector<std::string> again = {
        "unshare", "--net", "--",
        "sh",      "-c",    std::string("ip link set lo up && exec env ") + kInNamespace + "=1 \"$0\" \"$@\""};
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    std::vector<char*> args;
    for (auto& a : again) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
    return 1;
  }
  const std::string program = argc > 1 ? argv[1] : "./Tovana";
  const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  testsupport::NamespaceDisplay screen;
  if (!screen.ok()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  Display* display = XOpenDisplay(screen.name().c_str());
  if (!display) return 1;
  testsupport::TempDir dir;
  const std::string uri = WritePage(dir.path());
  for (const char* sub : {"/config", "/cache", "/home", "/run"}) ::mkdir((dir.path() + sub).c_str(), 0700);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool ours = false;
    for (const char* drop : {"DISPLAY=", "XDG_", "HOME=", "DBUS_"}) ours = ours || entry.rfind(drop, 0) == 0;
    if (!ours) env.push_back(entry);
  }
  for (const std::string& e :
       std::vector<std::string>{"DISPLAY=" + screen.name(), "XDG_CONFIG_HOME=" + dir.path() + "/config",
                                "XDG_CACHE_HOME=" + dir.path() + "/cache", "XDG_RUNTIME_DIR=" + dir.path() + "/run",
                                "HOME=" + dir.path() + "/home", "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                std::string("DBUS_SESSION_BUS_ADDRESS=disabled:")})
    env.push_back(e);
  const std::vector<std::string> bare = {self, "--bare", uri};
  const std::vector<std::string> ours = {program};

  TimeOne(display, bare, env);
  TimeOne(display, ours, env);
  std::vector<double> bare_times, our_times;
  std::vector<Start> our_starts;
  for (int round = 0; round < starts; ++round) {
    const bool ours_first = round % 2 == 1;
    if (ours_first) our_starts.push_back(TimeOne(display, ours, env));
    bare_times.push_back(TimeOne(display, bare, env).seconds);
    if (!ours_first) our_starts.push_back(TimeOne(display, ours, env));
    our_times.push_back(our_starts.back().seconds);
    std::printf("round %2d: bare window %.3f s, program %.3f s\n", round, bare_times.back(), our_times.back());
    std::fflush(stdout);
  }
  const double bare_median = Median(bare_times), our_median = Median(our_times);
  std::printf(
      "start to first page painted, median of %d starts: bare WebKitGTK window %.3f s, program %.3f s, "
      "ratio %.2f\n",
      starts, bare_median, our_median, our_median / bare_median);
  for (const Start& s : our_starts)
    if (s.seconds == our_median) {
      std::printf("\nthe program's log in its median start (time since start):\n%s", s.log.c_str());
      break;
    }
  XCloseDisplay(display);
  return 0;
}
