// An animating page at 1920 x 1080, drawn off-screen and painted with the
// OpenGL painter into a GLX buffer, beside the same page in a window, in one
// run on a private Xvfb (Mesa's software GL): frames delivered a second,
// the time from the page's damage to OnPaint, the painter's cost a frame,
// and the windowed view's own frame rate (the page's animation frames).
// Usage: osr_frames_bench [--off-screen-frame-rate=N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brovix/browser/osr_renderer_gl.h"
#include "cef/cef_app.h"
// Last: X11's macros clash with names in the headers above.
#include "glx_pbuffer.h"

namespace {

const int kWidth = 1920, kHeight = 1080;
const double kSeconds = 6;
int g_frame_rate = 30;

// A box crossing the page and a counter of the page's animation frames,
// reported in the title twice a second.
const char kPage[] =
    "<!doctype html><body style='margin:0;background:#123;overflow:hidden;width:1920px;height:1080px'>"
    "<div id='box' style='position:absolute;left:0;top:400px;width:240px;height:240px;background:#fc3'></div>"
    "<script>var frames = 0, start = performance.now();"
    "function step(t) { frames++; document.getElementById('box').style.left = ((t / 2) % 1680) + 'px';"
    "  requestAnimationFrame(step); }"
    "requestAnimationFrame(step);"
    "setInterval(function () { document.title = frames + ' ' + Math.round(performance.now() - start); }, 500);"
    "</script></body>";

double Now() { return g_get_monotonic_time() / 1e6; }

// Xvfb on a display number of its own choosing.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The display number comes on standard output once it listens.
      close(fds[0]);
      dup2(fds[1], 1);
      execlp("Xvfb", "Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n > 0) setenv("DISPLAY", (":" + std::string(number, strcspn(number, "\n"))).c_str(), 1);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

// The page's own animation-frame count, from its title.
class TitleClient : public virtual CefClient, public CefDisplayHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& title) override {
    double ms = 0;
    if (sscanf(title.c_str(), "%ld %lf", &page_frames, &ms) == 2) page_seconds = ms / 1000;
  }
  long page_frames = 0;
  double page_seconds = 0;
};

class OffScreenClient : public TitleClient, public CefRenderHandler {
 public:
  OffScreenClient() : renderer_(Settings()) {}
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, kWidth, kHeight}; }
  void OnPaint(CefRefPtr<CefBrowser> browser, cef_paint_element_type_t type, const RectList& dirty, const void* buffer,
               int width, int height) override {
    const double start = Now();
    if (first_damage > 0) latencies.push_back(start - first_damage);
    first_damage = 0;
    renderer_.OnPaint(browser, type, dirty, buffer, width, height);
    renderer_.Render();
    glFinish();
    paint_seconds += Now() - start;
    ++frames;
  }
  static gboolean OnDamage(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
    auto* self = static_cast<OffScreenClient*>(data);
    if (self->first_damage == 0) self->first_damage = Now();
    return TRUE;
  }
  long frames = 0;
  double paint_seconds = 0, first_damage = 0;
  std::vector<double> latencies;

 private:
  static client::OsrRendererSettings Settings() {
    client::OsrRendererSettings settings;
    settings.background_color = 0xff000000;
    settings.begin_frame_rate = g_frame_rate;
    return settings;
  }
  client::OsrGlRenderer renderer_;
};

void Run(double seconds) {
  const double end = Now() + seconds;
  while (Now() < end) g_main_context_iteration(nullptr, TRUE);
}

CefRefPtr<CefBrowser> Open(CefRefPtr<CefClient> client, bool windowless) {
  CefWindowInfo info;
  info.width = kWidth;
  info.height = kHeight;
  if (windowless) info.SetAsWindowless(nullptr);
  CefBrowserSettings settings;
  settings.windowless_frame_rate = g_frame_rate;
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(info, client, "about:blank", settings);
  if (browser) browser->GetMainFrame()->LoadString(kPage, "http://tests/animation.html");
  return browser;
}

void Close(CefRefPtr<CefBrowser> browser) {
  if (!browser) return;
  browser->GetHost()->CloseBrowser(true);
  Run(0.5);
}

void BM_OffScreenBesideWindowed(benchmark::State& state) {
  testsupport::GlxPbuffer gl(kWidth, kHeight);
  if (!gl.ok()) return state.SkipWithError("no GLX (Mesa's software GL under Xvfb)");
  for (auto _ : state) {
    // Windowed: the page's own animation frames a second.
    CefRefPtr<TitleClient> windowed = new TitleClient();
    CefRefPtr<CefBrowser> window = Open(windowed, false);
    Run(1.5);  // loaded and warm
    const long windowed_start = windowed->page_frames;
    const double windowed_from = windowed->page_seconds;
    Run(kSeconds);
    const double windowed_fps =
        (windowed->page_frames - windowed_start) / std::max(windowed->page_seconds - windowed_from, 1e-9);
    Close(window);

    // Off-screen: frames delivered to OnPaint a second, painted with GL.
    CefRefPtr<OffScreenClient> off = new OffScreenClient();
    CefRefPtr<CefBrowser> browser = Open(off, true);
    const guint signal = g_signal_lookup("damage-event", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(signal, 0, &OffScreenClient::OnDamage, off.get(), nullptr);
    Run(1.5);
    off->frames = 0;
    off->paint_seconds = 0;
    off->latencies.clear();
    const double from = Now();
    Run(kSeconds);
    const double elapsed = Now() - from;
    g_signal_remove_emission_hook(signal, hook);
    const double osr_fps = off->frames / elapsed;
    std::vector<double> l = off->latencies;
    std::sort(l.begin(), l.end());
    const double median = l.empty() ? 0 : l[l.size() / 2], p95 = l.empty() ? 0 : l[l.size() * 95 / 100];
    Close(browser);

    state.counters["offscreen_fps"] = osr_fps;
    state.counters["windowed_fps"] = windowed_fps;
    state.counters["fps_ratio"] = windowed_fps > 0 ? osr_fps / windowed_fps : 0;
    state.counters["damage_to_paint_ms_median"] = median * 1000;
    state.counters["damage_to_paint_ms_p95"] = p95 * 1000;
    state.counters["paint_ms_per_frame"] = off->frames ? off->paint_seconds / off->frames * 1000 : 0;
    // Cost a frame against the windowed view's: its frame interval.
    state.counters["frame_cost_ratio"] = windowed_fps > 0 && osr_fps > 0 ? (1 / osr_fps) / (1 / windowed_fps) : 0;
    state.counters["requested_fps"] = g_frame_rate;
  }
}
BENCHMARK(BM_OffScreenBesideWindowed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const char kSwitch[] = "--off-screen-frame-rate=";
    if (strncmp(argv[i], kSwitch, sizeof kSwitch - 1) == 0)
      g_frame_rate = atoi(argv[i] + sizeof kSwitch - 1);
    else
      rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  Xvfb xvfb;
  CefSettings settings;
  settings.windowless_rendering_enabled = true;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  if (!CefInitialize(CefMainArgs(), settings, nullptr, nullptr)) return 1;
  benchmark::Initialize(&rest_count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  CefShutdown();
  return 0;
}
