// The Views windows under a private Xvfb with "use-views": secondary windows
// are Views windows (the main window never is), Alt and then F opens the
// File menu with real key presses while Alt+F does not, the arrows move
// between the top menus, closing reports the root window's end once, after
// both its browser and its window are gone, and a page's context menu shows
// the window's colour style (GTK's own without one, and always in the main
// window), read back from the X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "brovix/browser/main_context_impl.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_gtk.h"
#include "brovix/browser/root_window_manager.h"
#include "brovix/browser/root_window_views.h"
#include "cef/cef_app.h"
#include "gtk_test_util.h"
#include "xvfb_display.h"

namespace {

using namespace client;

constexpr char kPage[] = "http://tests/guide.html";

// Where the closing test's GTK signal handlers write.
std::vector<std::string>* g_events = nullptr;

class RecordingManager : public RootWindowManager {
 public:
  RecordingManager() : RootWindowManager(false) {}
  void OnRootWindowDestroyed(RootWindow* root_window) override {
    auto* views = static_cast<RootWindowViews*>(root_window);
    events.push_back(std::string("root window destroyed") + (views->GetBrowser() ? " with its browser" : "") +
                     (views->views_window() ? " with its window" : ""));
    RootWindowManager::OnRootWindowDestroyed(root_window);
  }
  std::vector<std::string> events;
};

bool Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> command{"xdotool"};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::RunProcess(command).exit_code == 0;
}

class RootWindowViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
    command_line->InitFromString(std::string("Tovana --use-views --url=") + kPage + ExtraSwitches());
    context_.reset(new MainContextImpl(command_line, true));
    ASSERT_TRUE(context_->UseViews());
    CefSettings settings;
    context_->PopulateSettings(&settings);
    settings.cache_path.clear();
    settings.web_extensions_path = TOVANA_WEBEXT_DIR;
    ASSERT_TRUE(context_->Initialize(CefMainArgs(), settings, nullptr));
    // The switches as the program's own line gives them.
    CefSetGlobalCommandLine(command_line);
    manager_.reset(new RecordingManager());
  }
  virtual std::string ExtraSwitches() const { return ""; }
  void TearDown() override {
    window_ = nullptr;
    manager_.reset();
    if (context_) context_->Shutdown();
    context_.reset();
  }

  static bool RunUntil(const std::function<bool()>& done, int seconds = 60) {
    return testsupport::RunMainContextUntil(done, seconds);
  }

  // A secondary window of the recording manager, shown with its page.
  void OpenWindow() {
    RootWindowConfig config;
    config.url = kPage;
    CefRefPtr<RootWindow> window = manager_->CreateRootWindowFromConfig(config);
    window_ = dynamic_cast<RootWindowViews*>(window.get());
    ASSERT_TRUE(window_) << "a secondary window with use-views is not a Views window";
    ASSERT_TRUE(RunUntil([&] { return window_->views_window() && Top() && gtk_widget_get_mapped(Top()); }))
        << "the Views window was not shown";
    ASSERT_TRUE(RunUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(Top())), "Guide") == 0; }))
        << "the page did not load";
  }

  GtkWidget* Top() const { return window_->views_window() ? window_->views_window()->GetWindow() : nullptr; }
  GtkWidget* Named(const char* name) const { return testsupport::FindNamedWidget(Top(), name); }
  // The open menu of a menu-bar button, null when its menu is not shown.
  static GtkWidget* OpenMenuOf(GtkWidget* button) {
    GList* menus = gtk_menu_get_for_attach_widget(button);
    GtkWidget* menu = menus ? GTK_WIDGET(menus->data) : nullptr;
    return menu && gtk_widget_get_visible(menu) ? menu : nullptr;
  }

  // A page's context menu as the X server shows it: opened by a right
  // click on `view` through XTest, then read from the menu's window beside
  // its entries and on the entry "Inspect Element", before and with the
  // pointer on it. Colours are 0xRRGGBB.
  struct MenuLook {
    bool shown = false;
    uint32_t background = 0;                       // at the end of an entry away from the pointer
    uint32_t hovered_background = 0;               // at the end of the entry under the pointer
    std::map<uint32_t, int> entry, hovered_entry;  // how many pixels of each colour
  };
  static MenuLook ReadContextMenu(GtkWidget* view) {
    MenuLook look;
    int view_x = 0, view_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(view), &view_x, &view_y);
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    if (!gtk_widget_get_has_window(view)) view_x += allocation.x, view_y += allocation.y;
    if (!testsupport::Xdotool({"mousemove", std::to_string(view_x + allocation.width / 2),
                               std::to_string(view_y + allocation.height / 3), "click", "3"}))
      return look;
    GtkWidget* menu = nullptr;
    if (!RunUntil([&] {
          GList* menus = gtk_menu_get_for_attach_widget(view);
          menu = menus ? GTK_WIDGET(menus->data) : nullptr;
          return menu && gtk_widget_get_mapped(menu) && ItemLabelled(menu, "Inspect Element");
        }))
      return look;
    GtkWidget* top = gtk_widget_get_toplevel(menu);
    GtkWidget* inspect = ItemLabelled(menu, "Inspect Element");
    GtkWidget* devtools = ItemLabelled(menu, "_Show DevTools");
    if (!devtools) return look;
    const auto read = [&](GtkWidget* item, std::map<uint32_t, int>* colours, uint32_t* end_colour) {
      // What the server shows after a paint that started now.
      GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(top));
      int painted = 0;
      const gulong id =
          g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, int* n) { ++*n; }), &painted);
      gtk_widget_queue_draw(top);
      const bool done = RunUntil([&] { return painted > 0; });
      g_signal_handler_disconnect(clock, id);
      if (!done) return false;
      int x = 0, y = 0;
      gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y);
      GtkAllocation box;
      gtk_widget_get_allocation(item, &box);
      // GDK reads the window back from the server (its X11 surface).
      GdkPixbuf* image = gdk_pixbuf_get_from_window(gtk_widget_get_window(top), x, y, box.width, box.height);
      if (!image) return false;
      const guchar* pixels = gdk_pixbuf_read_pixels(image);
      const int stride = gdk_pixbuf_get_rowstride(image), channels = gdk_pixbuf_get_n_channels(image);
      const auto pixel = [&](int i, int j) {
        const guchar* p = pixels + j * stride + i * channels;
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
      };
      for (int j = 0; j < box.height; ++j)
        for (int i = 0; i < box.width; ++i) ++(*colours)[pixel(i, j)];
      *end_colour = pixel(box.width - 3, box.height / 2);
      g_object_unref(image);
      return true;
    };
    if (!read(devtools, &look.entry, &look.background)) return look;
    int x = 0, y = 0, top_x = 0, top_y = 0;
    gtk_widget_translate_coordinates(inspect, top, 0, 0, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &top_x, &top_y);
    GtkAllocation box;
    gtk_widget_get_allocation(inspect, &box);
    if (!testsupport::Xdotool(
            {"mousemove", std::to_string(top_x + x + box.width / 4), std::to_string(top_y + y + box.height / 2)}) ||
        !RunUntil([&] { return (gtk_widget_get_state_flags(inspect) & GTK_STATE_FLAG_PRELIGHT) != 0; }) ||
        !read(inspect, &look.hovered_entry, &look.hovered_background))
      return look;
    look.shown = true;
    testsupport::Xdotool({"key", "Escape"});
    RunUntil([&] {
      GList* menus = gtk_menu_get_for_attach_widget(view);
      return !menus || !gtk_widget_get_mapped(GTK_WIDGET(menus->data));
    });
    return look;
  }
  static GtkWidget* ItemLabelled(GtkWidget* menu, const char* label) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* found = nullptr;
    for (GList* l = items; l && !found; l = l->next)
      if (GTK_IS_MENU_ITEM(l->data) && g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)), label) == 0)
        found = GTK_WIDGET(l->data);
    g_list_free(items);
    return found;
  }

  // What a page's context menu must show (0xRRGGBB): the menu's
  // background, an entry's text, and the background and text of the entry
  // under the pointer.
  struct MenuColours {
    uint32_t background, text, hovered_background, hovered_text;
  };
  // GTK's own, as the theme gives them to a menu and an entry of its own.
  static MenuColours GtkMenuColours() {
    GtkWidget* menu = g_object_ref_sink(gtk_menu_new());
    GtkWidget* item = gtk_menu_item_new_with_label("entry");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    const auto colour = [](GtkWidget* widget, GtkStateFlags state, const char* property) {
      GdkRGBA* rgba = nullptr;
      gtk_style_context_get(gtk_widget_get_style_context(widget), state, property, &rgba, nullptr);
      const auto component = [](double c) { return static_cast<uint32_t>(c * 255 + 0.5); };
      const uint32_t rgb = component(rgba->red) << 16 | component(rgba->green) << 8 | component(rgba->blue);
      gdk_rgba_free(rgba);
      return rgb;
    };
    const MenuColours colours{
        colour(menu, GTK_STATE_FLAG_NORMAL, "background-color"), colour(item, GTK_STATE_FLAG_NORMAL, "color"),
        colour(item, GTK_STATE_FLAG_PRELIGHT, "background-color"), colour(item, GTK_STATE_FLAG_PRELIGHT, "color")};
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return colours;
  }
  static void ExpectContextMenuShows(GtkWidget* view, const MenuColours& expected, const char* which) {
    const MenuLook look = ReadContextMenu(view);
    ASSERT_TRUE(look.shown) << which << " was not shown";
    // The text: the fully covered pixels of its glyphs.
    const auto pixels_of = [](const std::map<uint32_t, int>& colours, uint32_t colour) {
      const auto found = colours.find(colour);
      return found == colours.end() ? 0 : found->second;
    };
    const auto hex = [](uint32_t colour) {
      char text[8];
      std::snprintf(text, sizeof(text), "%06x", colour);
      return std::string(text);
    };
    EXPECT_EQ(hex(look.background), hex(expected.background)) << which << ": background";
    EXPECT_GE(pixels_of(look.entry, expected.text), 10) << which << ": no text in " << hex(expected.text);
    EXPECT_EQ(hex(look.hovered_background), hex(expected.hovered_background)) << which << ": hovered background";
    EXPECT_GE(pixels_of(look.hovered_entry, expected.hovered_text), 10)
        << which << ": no hovered text in " << hex(expected.hovered_text);
  }

  testsupport::XvfbDisplay display_;
  MainMessageLoopStd loop_;
  std::unique_ptr<MainContextImpl> context_;
  std::unique_ptr<RecordingManager> manager_;
  CefRefPtr<RootWindowViews> window_;
};

TEST_F(RootWindowViewsTest, SecondaryWindowsAreViewsWindowsAndTheMainWindowIsNot) {
  OpenWindow();
  // Its controls: the menu bar above the toolbar, the page below.
  GtkWidget* bar = Named("menu-bar");
  GtkWidget* toolbar = Named("toolbar");
  ASSERT_TRUE(bar && toolbar);
  for (const char* name : {"back", "forward", "reload", "stop", "address", "menu-button", "menu-bar-9", "menu-bar-10"})
    EXPECT_TRUE(Named(name)) << name;
  int bar_y = -1, toolbar_y = -1;
  gtk_widget_translate_coordinates(bar, Top(), 0, 0, nullptr, &bar_y);
  gtk_widget_translate_coordinates(toolbar, Top(), 0, 0, nullptr, &toolbar_y);
  EXPECT_LT(bar_y, toolbar_y);
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(Named("reload")); }))
      << "Reload stays disabled after the load";
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Named("address"))), kPage);
  // The menu button shows the program's menu picture, and the window has
  // its own icon from the first load on.
  GtkWidget* menu_image = gtk_button_get_image(GTK_BUTTON(Named("menu-button")));
  ASSERT_TRUE(menu_image);
  EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(menu_image)), GTK_IMAGE_PIXBUF);
  EXPECT_TRUE(gtk_window_get_icon(GTK_WINDOW(Top())));
  EXPECT_EQ(manager_->GetWindowForBrowser(window_->GetBrowser()->GetIdentifier()).get(), window_.get());

  // The product's main window stays the GTK one.
  RootWindowManager* main_manager = context_->GetRootWindowManager();
  CefRefPtr<RootWindow> main = main_manager->CreateRootWindow(false, CefRect{10, 10, 300, 200}, kPage);
  EXPECT_TRUE(dynamic_cast<RootWindowGtk*>(main.get())) << "the main window became a Views window";
  main->Close(true);
  EXPECT_TRUE(RunUntil([&] { return main_manager->window_count() == 0; }));
  window_->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

TEST_F(RootWindowViewsTest, AltThenFOpensFileAltFDoesNotAndArrowsMove) {
  OpenWindow();
  GtkWidget* file = Named("menu-bar-9");
  GtkWidget* tests = Named("menu-bar-10");
  ASSERT_TRUE(file && tests);
  // Keys reach the focused top level; with no window manager the window
  // takes the X focus itself.
  gtk_window_present(GTK_WINDOW(Top()));
  ASSERT_TRUE(RunUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(Top())); })) << "the window got no focus";

  // Alt+F is a shortcut for the page, not the bar's; Alt alone afterwards
  // gives the menus the focus (and shows that Alt+F was handled by then).
  ASSERT_TRUE(Xdotool({"key", "alt+f"}));
  ASSERT_TRUE(Xdotool({"key", "alt"}));
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_has_focus(file); })) << "Alt alone did not focus the menus";
  EXPECT_FALSE(OpenMenuOf(file)) << "Alt+F opened File";

  // Then F opens File.
  ASSERT_TRUE(Xdotool({"key", "f"}));
  ASSERT_TRUE(RunUntil([&] { return OpenMenuOf(file) != nullptr; })) << "F did not open File";
  EXPECT_TRUE(gtk_widget_get_state_flags(file) & GTK_STATE_FLAG_CHECKED) << "File's button is not pressed";
  GtkWidget* exit_item = testsupport::FindNamedWidget(OpenMenuOf(file), "menu-item-32500");
  ASSERT_TRUE(exit_item);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(exit_item)), "E_xit");

  // Right and Left move between the top menus, wrapping.
  const struct {
    const char* key;
    GtkWidget* opens;
    GtkWidget* closes;
  } moves[] = {{"Right", tests, file}, {"Right", file, tests}, {"Left", tests, file}, {"Left", file, tests}};
  for (const auto& m : moves) {
    ASSERT_TRUE(Xdotool({"key", m.key}));
    EXPECT_TRUE(RunUntil([&] { return OpenMenuOf(m.opens) && !OpenMenuOf(m.closes); }))
        << m.key << " did not open " << gtk_widget_get_name(m.opens);
  }
  ASSERT_TRUE(Xdotool({"key", "Escape"}));
  EXPECT_TRUE(RunUntil([&] { return !OpenMenuOf(file) && !OpenMenuOf(tests); })) << "Escape left the menu open";
  EXPECT_FALSE(gtk_widget_get_state_flags(file) & GTK_STATE_FLAG_CHECKED);

  // T from the menus opens Tests; choosing New Window there makes another
  // Views window.
  ASSERT_TRUE(Xdotool({"key", "t"}));
  ASSERT_TRUE(RunUntil([&] { return OpenMenuOf(tests) != nullptr; })) << "T did not open Tests";
  gtk_menu_item_activate(GTK_MENU_ITEM(testsupport::FindNamedWidget(OpenMenuOf(tests), "menu-item-32704")));
  RootWindowManager* main_manager = context_->GetRootWindowManager();
  ASSERT_TRUE(RunUntil([&] {
    CefRefPtr<RootWindow> made = main_manager->GetForegroundRootWindow();
    return made && made->GetBrowser();
  })) << "New Window made no window";
  EXPECT_TRUE(dynamic_cast<RootWindowViews*>(main_manager->GetForegroundRootWindow().get()));
  main_manager->CloseAllWindows(true);
  EXPECT_TRUE(RunUntil([&] { return main_manager->window_count() == 0; }));
  window_->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

TEST_F(RootWindowViewsTest, ClosingReportsTheEndOnceAfterBrowserAndWindowAreGone) {
  const struct {
    const char* how;
    std::function<void(RootWindowViews*)> close;
  } closes[] = {
      {"close button", [](RootWindowViews* w) { gtk_window_close(GTK_WINDOW(w->views_window()->GetWindow())); }},
      {"close request", [](RootWindowViews* w) { w->Close(false); }},
      {"forced close", [](RootWindowViews* w) { w->Close(true); }},
      {"File > Exit", [](RootWindowViews* w) { w->views_window()->ExecuteMenuBarCommand(nullptr, 32500, 0); }},
  };
  for (const auto& c : closes) {
    OpenWindow();
    std::vector<std::string>& events = manager_->events;
    events.clear();
    g_events = &events;
    auto record = +[](GtkWidget*, gpointer what) { g_events->push_back(static_cast<const char*>(what)); };
    g_signal_connect(window_->GetBrowser()->GetHost()->GetViewHandle(), "destroy", G_CALLBACK(record),
                     const_cast<char*>("browser gone"));
    g_signal_connect(Top(), "destroy", G_CALLBACK(record), const_cast<char*>("window gone"));
    c.close(window_.get());
    ASSERT_TRUE(RunUntil([&] { return manager_->window_count() == 0; })) << c.how << ": the window stayed";
    // The window's own "destroy" handler (which tells the root window) runs
    // before the test's; the report says whether the window was still held.
    std::vector<std::string> sorted = events;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"browser gone", "root window destroyed", "window gone"}))
        << c.how << ": told before both were gone, or twice";
    const auto browser_gone = std::find(events.begin(), events.end(), "browser gone");
    const auto reported = std::find(events.begin(), events.end(), "root window destroyed");
    EXPECT_LT(browser_gone - events.begin(), reported - events.begin()) << c.how;
    EXPECT_FALSE(window_->GetBrowser()) << c.how;
    EXPECT_FALSE(window_->views_window()) << c.how;
    g_events = nullptr;
  }
}

TEST_F(RootWindowViewsTest, PopupBrowserGetsAViewsWindowOfItsOwn) {
  OpenWindow();
  CefPopupFeatures features;
  features.width = 320;
  features.widthSet = true;
  features.height = 240;
  features.heightSet = true;
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  CefRefPtr<RootWindow> popup = manager_->CreateRootWindowAsPopup(false, false, features, info, client, settings);
  auto* views = dynamic_cast<RootWindowViews*>(popup.get());
  ASSERT_TRUE(views) << "a popup with use-views is not a Views window";
  ASSERT_TRUE(client && info.parent) << "the popup's client and hidden parent are filled";
  EXPECT_FALSE(views->views_window()) << "a Views window before the browser exists";
  // What the browser layer does with the filled values.
  CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(info, client, kPage, settings);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(views->views_window()) << "no Views window once the browser exists";
  GtkWidget* top = views->views_window()->GetWindow();
  EXPECT_EQ(gtk_widget_get_toplevel(browser->GetHost()->GetViewHandle()), top)
      << "the browser stayed in the hidden parent";
  EXPECT_FALSE(testsupport::FindNamedWidget(top, "toolbar")) << "a popup without controls has a toolbar";
  EXPECT_TRUE(RunUntil([&] { return g_strcmp0(gtk_window_get_title(GTK_WINDOW(top)), "Guide") == 0; }));
  EXPECT_EQ(manager_->GetWindowForBrowser(browser->GetIdentifier()).get(), popup.get());
  popup->Close(false);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 1; })) << "the popup did not close";
  window_->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

TEST_F(RootWindowViewsTest, PageContextMenuKeepsGtksColoursWithoutAStyle) {
  const MenuColours gtk_own = GtkMenuColours();
  OpenWindow();
  ExpectContextMenuShows(window_->GetBrowser()->GetHost()->GetViewHandle(), gtk_own, "the Views window's menu");
  window_->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

// With a colour style and without the top menu.
class StyledRootWindowViewsTest : public RootWindowViewsTest {
 protected:
  std::string ExtraSwitches() const override { return " --background-color=red --hide-top-menu"; }
};

TEST_F(StyledRootWindowViewsTest, ColoursComeFromTheBackgroundAndAltFocusesTheMenuButton) {
  OpenWindow();
  EXPECT_FALSE(Named("menu-bar")) << "a menu bar with hide-top-menu";
  const auto colour_of = [](GtkWidget* widget, const char* property) {
    GdkRGBA* rgba = nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get(style, gtk_style_context_get_state(style), property, &rgba, nullptr);
    if (!rgba) return std::string("none");
    gchar* text = gdk_rgba_to_string(rgba);
    const std::string colour = text;
    g_free(text);
    gdk_rgba_free(rgba);
    return colour;
  };
  // Red gives text (0, 255, 255) and highlight (180, 75, 75).
  EXPECT_EQ(colour_of(Named("toolbar"), "background-color"), "rgb(255,0,0)");
  EXPECT_EQ(colour_of(Top(), "background-color"), "rgb(255,0,0)");
  EXPECT_EQ(colour_of(Named("menu-button"), "color"), "rgb(0,255,255)");
  EXPECT_EQ(colour_of(Named("back"), "color"), "rgb(180,75,75)") << "a disabled button takes the highlight";
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_sensitive(Named("reload")); }));
  EXPECT_EQ(colour_of(Named("reload"), "color"), "rgb(0,255,255)");

  gtk_window_present(GTK_WINDOW(Top()));
  ASSERT_TRUE(RunUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(Top())); }));
  ASSERT_TRUE(Xdotool({"key", "alt"}));
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_has_focus(Named("menu-button")); }))
      << "Alt did not reach the menu button";
  // Alt again gives the page the focus back.
  ASSERT_TRUE(Xdotool({"key", "alt"}));
  EXPECT_TRUE(RunUntil([&] { return !gtk_widget_get_can_focus(Named("menu-button")); }));
  window_->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

TEST_F(StyledRootWindowViewsTest, PageContextMenuTakesTheStyleAndTheMainWindowsKeepsGtks) {
  // GTK's own, asked before any window of the program could style menus.
  const MenuColours gtk_own = GtkMenuColours();
  OpenWindow();
  // Red gives text (0, 255, 255) and highlight (180, 75, 75).
  ExpectContextMenuShows(window_->GetBrowser()->GetHost()->GetViewHandle(),
                         MenuColours{0xFF0000, 0x00FFFF, 0xB44B4B, 0x00FFFF}, "the Views window's menu");
  // The main window, open beside it, keeps GTK's own.
  RootWindowManager* main_manager = context_->GetRootWindowManager();
  CefRefPtr<RootWindow> main = main_manager->CreateRootWindow(false, CefRect{10, 10, 400, 300}, kPage);
  ASSERT_TRUE(RunUntil([&] {
    CefRefPtr<CefBrowser> browser = main->GetBrowser();
    return browser && !browser->IsLoading() && gtk_widget_get_mapped(browser->GetHost()->GetViewHandle());
  })) << "the main window's page was not shown";
  ExpectContextMenuShows(main->GetBrowser()->GetHost()->GetViewHandle(), gtk_own, "the main window's menu");
  main->Close(true);
  EXPECT_TRUE(RunUntil([&] { return main_manager->window_count() == 0; }));
  window_->Close(true);
  EXPECT_TRUE(RunUntil([&] { return manager_->window_count() == 0; }));
}

}  // namespace
