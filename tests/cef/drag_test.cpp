// Drag and drop through the layer under a private Xvfb, with the pointer
// driven through XTest: a drag from another window of the desktop reaches
// the client's OnDragEnter with what it carries, and the page gets the drop
// only when the client lets the drag in. A drag the page starts in a view
// drawn off-screen goes to the render handler's StartDragging with its link,
// and the page hears the refused drag end.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "gtk_test_util.h"
#include "test_support.h"
#include "web_view_script.h"
#include "xvfb_display.h"

namespace {

using testsupport::RunMainContextUntil;

// Runs what is ready on the main context, without waiting for anything.
void Pump() {
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
}

// The page counts the drags that enter it and keeps the text of each drop.
const char kDropPage[] = R"(<!doctype html><title>Drops</title>
<style>html, body { margin: 0; width: 100%; height: 100%; }</style>
<script>
  var entered = 0, drops = [];
  addEventListener('dragenter', e => { entered++; e.preventDefault(); });
  addEventListener('dragover', e => e.preventDefault());
  addEventListener('drop', e => {
    e.preventDefault();
    drops.push(e.dataTransfer.getData('text/plain') || e.dataTransfer.getData('text/uri-list'));
  });
</script>)";

struct Seen {
  CefRefPtr<CefDragData> data;
  int ops = 0;
  int x = 0, y = 0;
};

class Client : public CefClient, public CefDragHandler, public CefLoadHandler, public CefRenderHandler {
 public:
  explicit Client(bool offscreen) : offscreen_(offscreen) {}
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return offscreen_ ? this : nullptr; }

  bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, int ops) override {
    entered.push_back({data, ops});
    return refuse;
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool is_loading, bool, bool) override {
    if (!is_loading) ++stops;
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, 400, 300}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}
  bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data, int ops, int x, int y) override {
    started.push_back({data, ops, x, y});
    return false;
  }

  bool refuse = false;
  std::vector<Seen> entered, started;
  int stops = 0;

 private:
  const bool offscreen_;
};

// A window of the desktop that drags what it is told to, from a box the
// pointer presses on.
class DragSource {
 public:
  DragSource(int x, int y) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    box_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box_);
    g_signal_connect(box_, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, DragSource* self) { self->began = true; }), this);
    g_signal_connect(box_, "drag-end",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, DragSource* self) { self->ended = true; }), this);
    g_signal_connect(box_, "drag-data-get", G_CALLBACK(Give), this);
    gtk_widget_show_all(window_);
  }
  ~DragSource() { gtk_widget_destroy(window_); }

  // The next drag carries `uris` (none: no list) and `text` (empty: none),
  // offering the GDK actions `actions`.
  void Offer(std::vector<std::string> uris, std::string text, GdkDragAction actions) {
    uris_ = std::move(uris);
    text_ = std::move(text);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (!uris_.empty()) gtk_target_list_add_uri_targets(targets, kUris);
    if (!text_.empty()) gtk_target_list_add_text_targets(targets, kText);
    gtk_drag_source_set(box_, GDK_BUTTON1_MASK, nullptr, 0, actions);
    gtk_drag_source_set_target_list(box_, targets);
    gtk_target_list_unref(targets);
    began = ended = false;
  }
  GtkWidget* box() const { return box_; }

  bool began = false, ended = false;

 private:
  enum { kUris = 1, kText = 2 };
  static void Give(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, DragSource* self) {
    if (info == kText) gtk_selection_data_set_text(data, self->text_.c_str(), -1);
    if (info != kUris) return;
    std::vector<gchar*> list;
    for (const std::string& uri : self->uris_) list.push_back(const_cast<gchar*>(uri.c_str()));
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  }

  GtkWidget* window_;
  GtkWidget* box_;
  std::vector<std::string> uris_;
  std::string text_;
};

// Where a widget's (x, y) is on the screen.
void ScreenPoint(GtkWidget* widget, int x, int y, int* sx, int* sy) {
  gdk_window_get_origin(gtk_widget_get_window(widget), sx, sy);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  if (!gtk_widget_get_has_window(widget)) {
    *sx += allocation.x;
    *sy += allocation.y;
  }
  *sx += x;
  *sy += y;
}

bool MoveTo(int x, int y) { return testsupport::Xdotool({"mousemove", std::to_string(x), std::to_string(y)}); }

class Drags : public ::testing::Test {
 protected:
  void Start(bool offscreen) {
    ASSERT_TRUE(display_.ok());
    CefSettings settings;
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    settings.windowless_rendering_enabled = offscreen;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    started_ = true;
    client_ = new Client(offscreen);
    CefWindowInfo info;
    info.width = 400;
    info.height = 300;
    if (offscreen) info.SetAsWindowless(nullptr);
    browser_ = CefBrowserHost::CreateBrowserSync(info, client_.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser_);
    view_ = browser_->GetHost()->GetViewHandle();
    // The blank page's load ends first, lest it be taken for the next one's.
    ASSERT_TRUE(RunMainContextUntil([&] { return client_->stops > 0; }));
  }
  void TearDown() override {
    if (browser_) browser_->GetHost()->CloseBrowser(true);
    browser_ = nullptr;
    if (started_) CefShutdown();
  }
  // Loads the page and waits until the view has stopped on it: the first
  // page's load may stop only after this one was asked for.
  void Show(const std::string& html) {
    const std::string url = "http://tests/page.html";
    const int stops = client_->stops;
    browser_->GetMainFrame()->LoadString(html, url);
    ASSERT_TRUE(RunMainContextUntil([&] {
      return client_->stops > stops && !browser_->IsLoading() && browser_->GetMainFrame()->GetURL() == url;
    })) << browser_->GetMainFrame()->GetURL();
  }
  std::string Page(const std::string& script) { return testsupport::EvaluateInView(WEBKIT_WEB_VIEW(view_), script); }

  // Presses on the source's box, drags onto the middle of the view and
  // keeps moving over it until `over` holds, then lets go and waits for
  // the source to hear that its drag ended. False when `over` never held.
  bool DragOntoView(DragSource& source, const std::function<bool()>& over) {
    int sx = 0, sy = 0, vx = 0, vy = 0;
    ScreenPoint(source.box(), 50, 50, &sx, &sy);
    ScreenPoint(view_, 200, 150, &vx, &vy);
    MoveTo(sx, sy);
    Pump();
    testsupport::Xdotool({"mousedown", "1"});
    int step = 0;
    // GTK begins the drag once the pointer has moved far enough pressed.
    const bool began = RunMainContextUntil([&] {
      ++step;
      MoveTo(sx + step % 30, sy + step % 30);
      Pump();
      return source.began;
    });
    const bool held = began && RunMainContextUntil([&] {
                        ++step;
                        MoveTo(vx + step % 40, vy + step % 40);
                        Pump();
                        return over();
                      });
    testsupport::Xdotool({"mouseup", "1"});
    return RunMainContextUntil([&] { return source.ended; }) && held;
  }

  testsupport::XvfbDisplay display_;
  testsupport::TempDir dir_;
  bool started_ = false;
  CefRefPtr<Client> client_;
  CefRefPtr<CefBrowser> browser_;
  GtkWidget* view_ = nullptr;
};

TEST_F(Drags, TheClientSeesWhatEntersAndARefusedDragNeverReachesThePage) {
  Start(false);
  ASSERT_TRUE(RunMainContextUntil([&] { return gtk_widget_get_mapped(view_); }));
  DragSource source(500, 50);
  ASSERT_TRUE(RunMainContextUntil([&] { return gtk_widget_get_mapped(source.box()); }));
  const std::string file = dir_.File("song.mp3");
  testsupport::WriteFile(file, "x");
  gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  const std::string file_url = file_uri;
  g_free(file_uri);

  const struct {
    std::vector<std::string> uris;
    std::string text;
    GdkDragAction actions;
    bool refuse;
    // What the client sees.
    bool link, fragment, is_file;
    std::string link_url, fragment_text;
    std::vector<std::string> files;
    int ops;
    // What the page gets dropped, "" for no drop.
    std::string dropped;
  } cases[] = {
      {{},
       "a fragment of text",
       GDK_ACTION_COPY,
       false,
       false,
       true,
       false,
       "",
       "a fragment of text",
       {},
       DRAG_OPERATION_COPY,
       "a fragment of text"},
      {{"http://tests/other.html"},
       "http://tests/other.html",
       static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK),
       true,
       true,
       false,
       false,
       "http://tests/other.html",
       "http://tests/other.html",
       {},
       DRAG_OPERATION_COPY | DRAG_OPERATION_LINK,
       ""},
      {{file_url},
       "",
       static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE),
       true,
       false,
       false,
       true,
       "",
       "",
       {file},
       DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uris.empty() ? c.text : c.uris[0]);
    Show(kDropPage);
    client_->entered.clear();
    client_->refuse = c.refuse;
    source.Offer(c.uris, c.text, c.actions);
    // A drag the client lets in goes on until the page has it; a refused
    // one until the client has been asked.
    ASSERT_TRUE(
        DragOntoView(source, [&] { return !client_->entered.empty() && (c.refuse || Page("entered") != "0"); }));
    ASSERT_EQ(client_->entered.size(), 1u) << "the client is asked once a drag";
    const Seen& seen = client_->entered[0];
    EXPECT_EQ(seen.data->IsLink(), c.link);
    EXPECT_EQ(seen.data->IsFragment(), c.fragment);
    EXPECT_EQ(seen.data->IsFile(), c.is_file);
    EXPECT_EQ(seen.data->GetLinkURL(), c.link_url);
    EXPECT_EQ(seen.data->GetFragmentText(), c.fragment_text);
    std::vector<std::string> files;
    seen.data->GetFileNames(files);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(seen.ops, c.ops);
    if (c.dropped.empty()) {
      // Scripts reach the page after what the view sent it before, a drop
      // included: the page's answer comes after any drop it got.
      EXPECT_EQ(Page("entered"), "0") << "a refused drag entered the page";
      EXPECT_EQ(Page("drops.length"), "0") << "a refused drag was dropped on the page";
    } else {
      ASSERT_TRUE(RunMainContextUntil([&] { return Page("drops.length") == "1"; }))
          << "the drop never reached the page";
      EXPECT_EQ(Page("drops[0]"), c.dropped);
    }
  }
}

// Sends a pointer event to a view drawn off-screen, as its window does.
void SendPointer(GtkWidget* view, GdkEventType type, double x, double y, guint state) {
  GdkEvent* event = gdk_event_new(type);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_event_set_device(event, pointer);
  gdk_event_set_screen(event, gdk_screen_get_default());
  if (type == GDK_MOTION_NOTIFY) {
    event->motion.x = x;
    event->motion.y = y;
    event->motion.state = state;
    event->motion.time = GDK_CURRENT_TIME;
  } else {
    event->button.x = x;
    event->button.y = y;
    event->button.button = 1;
    event->button.state = state;
    event->button.time = GDK_CURRENT_TIME;
  }
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

TEST_F(Drags, AnOffScreenPagesDragGoesToTheRenderHandler) {
  Start(true);
  Show(R"html(<!doctype html><style>html, body { margin: 0; } .drag { position: absolute; left: 20px; width: 200px;
  height: 60px; display: block; }</style>
<a class="drag" style="top: 20px" href="http://tests/target.html" title="The target">Drag me</a>
<div class="drag" style="top: 120px" draggable="true"
     ondragstart="event.dataTransfer.setData('text/plain', 'chosen words'); event.dataTransfer.effectAllowed = 'copy'">
  Or me</div>
<div class="drag" style="top: 220px" draggable="true" ondragstart="event.stopPropagation()">Or even me</div>
<script>var ended = 0; addEventListener('dragend', () => ended++);</script>)html");
  const struct {
    int y;  // where the drag starts
    bool link;
    std::string link_url, link_title, text;
    int ops;
  } cases[] = {
      {40, true, "http://tests/target.html", "The target", "",
       DRAG_OPERATION_COPY | DRAG_OPERATION_LINK | DRAG_OPERATION_MOVE},
      {140, false, "", "", "chosen words", DRAG_OPERATION_COPY},
      // The page keeps the event to itself: the drag is known by where it
      // began, never by an earlier drag's account.
      {240, false, "", "", "", DRAG_OPERATION_COPY | DRAG_OPERATION_LINK | DRAG_OPERATION_MOVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    client_->started.clear();
    const std::string ended = Page("String(ended)");
    // The pointer goes over the element, presses, and moves on pressed;
    // the page starts its drag once it has seen enough of the move.
    SendPointer(view_, GDK_MOTION_NOTIFY, 50, c.y, 0);
    SendPointer(view_, GDK_BUTTON_PRESS, 50, c.y, 0);
    for (int x = 55; x <= 150; x += 5) {
      SendPointer(view_, GDK_MOTION_NOTIFY, x, c.y, GDK_BUTTON1_MASK);
      Pump();
    }
    ASSERT_TRUE(RunMainContextUntil([&] { return !client_->started.empty(); }));
    SendPointer(view_, GDK_BUTTON_RELEASE, 150, c.y, GDK_BUTTON1_MASK);
    ASSERT_EQ(client_->started.size(), 1u);
    const Seen& seen = client_->started[0];
    EXPECT_EQ(seen.data->IsLink(), c.link);
    EXPECT_EQ(seen.data->GetLinkURL(), c.link_url);
    EXPECT_EQ(seen.data->GetLinkTitle(), c.link_title);
    EXPECT_EQ(seen.data->GetFragmentText(), c.text);
    EXPECT_EQ(seen.ops, c.ops);
    EXPECT_EQ(seen.x, 50);
    EXPECT_EQ(seen.y, c.y);
    // The handler did not take the drag: it is cancelled and the page hears
    // that its drag ended.
    const std::string ended_now = std::to_string(std::stoi(ended) + 1);
    ASSERT_TRUE(RunMainContextUntil([&] { return Page("String(ended)") == ended_now; }))
        << Page("String(ended)") << " drags ended, not " << ended_now;
  }
}

}  // namespace
