// The image cache over real files: PNG and JPEG decoding at their scale
// factors, the kinds a path names, missing and broken files, what is stored
// after a failure, and the thread the answer arrives on.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "brovix/browser/image_cache.h"
#include "cef/cef_task.h"
#include "platform/debug_output.h"
#include "test_support.h"

namespace {

using client::ImageCache;

// Picture bytes of the given size, encoded by GdkPixbuf in `type` ("png" or
// "jpeg").
std::string Picture(int width, int height, const char* type) {
  // A solid three-channel picture with no alpha; only its size and encoding matter to the tests.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  // The encoder allocates the buffer, which is copied into the string and then freed with g_free,
  // together with the pixbuf.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

class ImageCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cef_internal::StartTaskThreads();
    // The returned sink is restored in TearDown. Lines are appended under a mutex because they may
    // be written from the cache's task threads.
    previous_sink_ = platform::SetDebugSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    // Drains every pending source of the default GLib context before the task threads stop, so
    // nothing queued for the UI thread is left behind.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    cef_internal::StopTaskThreads();
    platform::SetDebugSink(previous_sink_);
  }

  // Loads and waits (running the UI thread's tasks) for the answer.
  ImageCache::ImageList Load(const std::vector<ImageCache::ImageInfo>& infos, bool* answered_inside = nullptr) {
    bool done = false;
    bool inside = true;
    ImageCache::ImageList result;
    cache_->LoadImages(infos, [&](const ImageCache::ImageList& images) {
      EXPECT_TRUE(CefCurrentlyOn(TID_UI));
      result = images;
      done = true;
    });
    // If the callback has not run by the time LoadImages returns, the answer was not given inside
    // the call.
    if (!done) inside = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(done) << "no answer";
    if (answered_inside) *answered_inside = inside;
    return result;
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    std::vector<std::string> lines;
    // Swapping the lines out means each check sees only what was logged since the previous take.
    lines.swap(log_);
    return lines;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.File(name);
    testsupport::WriteFile(path, bytes);
    return path;
  }

  testsupport::TempDir dir_;
  // A fresh cache for each test, so stored images and stored failures do not carry over between
  // tests.
  CefRefPtr<ImageCache> cache_ = new ImageCache();
  platform::DebugSink previous_sink_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;
};

TEST_F(ImageCacheTest, KindFromTheExtensionAndDecodedSize) {
  const std::string png = Picture(4, 3, "png"), jpeg = Picture(4, 3, "jpeg");
  // A directory named "a.png.d" makes "a.png.d/nodot" carry a dot only in its directory part; its
  // failure shows that the kind comes from the file name's own extension.
  std::filesystem::create_directories(dir_.File("a.png.d"));
  const struct {
    std::string name, bytes;
    bool loads;
    const char* failure;  // the start of the logged line when it fails
  } cases[] = {
      {"upper.PNG", png, true, nullptr},
      {"mixed.Jpg", jpeg, true, nullptr},
      {"long.jpeg", jpeg, true, nullptr},
      {"picture.gif", png, false, "[JL_ERROR]Failed to load image "},
      {"picture.bmp", png, false, "[JL_ERROR]Failed to load image "},
      {"nodot", png, false, "[JL_ERROR]Failed to load image "},
      {"a.png.d/nodot", png, false, "[JL_ERROR]Failed to load image "},
      {"empty.png", "", false, "[JL_ERROR]Failed to load image "},
      {"jpeg-inside.png", jpeg, false, "[JL_ERROR]Failed to create image "},
      {"garbage.jpg", "not a picture at all", false, "[JL_ERROR]Failed to create image "},
  };
  // The extension is matched case-insensitively. Unknown kinds, files without an extension and
  // empty files fail at the load step, while bytes that do not match the named kind fail at the
  // create step, as jpeg-inside.png shows.
  for (const auto& c : cases) {
    const std::string path = File(c.name, c.bytes);
    ImageCache::ImageList images = Load({ImageCache::ImageInfo::Create1x(c.name, path, false)});
    ASSERT_EQ(images.size(), 1u);
    const std::vector<std::string> log = TakeLog();
    if (c.loads) {
      ASSERT_TRUE(images[0]) << c.name;
      EXPECT_EQ(images[0]->GetWidth(), 4) << c.name;
      EXPECT_EQ(images[0]->GetHeight(), 3) << c.name;
      EXPECT_TRUE(log.empty()) << c.name << ": " << log[0];
    } else {
      EXPECT_FALSE(images[0]) << c.name;
      ASSERT_EQ(log.size(), 1u) << c.name;
      // rfind with position 0 tests whether the line starts with the expected prefix.
      EXPECT_EQ(log[0].rfind(c.failure, 0), 0u) << log[0];
    }
  }
  const std::string broken = File("broken.png", "no");
  Load({ImageCache::ImageInfo::Create1x("broken", broken, false)});
  const std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  // The create failure names the image, its kind and its scale factor, here PNG at 1.
  EXPECT_EQ(log[0].rfind("[JL_ERROR]Failed to create image broken for PNG@1 - ", 0), 0u) << log[0];
  const std::string missing = dir_.File("missing.png");
  Load({ImageCache::ImageInfo::Create1x("gone", missing, false)});
  // The load failure names the image and the full path it tried.
  EXPECT_EQ(TakeLog()[0].rfind("[JL_ERROR]Failed to load image gone from path " + missing + " - ", 0), 0u);
}

TEST_F(ImageCacheTest, ScaleFactorsAndPartialLoads) {
  const std::string one = File("one.png", Picture(10, 8, "png"));
  const std::string two = File("two.jpg", Picture(20, 16, "jpeg"));
  const std::string absent = dir_.File("absent.png");

  ImageCache::ImageInfo both = ImageCache::ImageInfo::Create1x("both", one, false);
  // Sources are listed 1x first; the 2x source here is the JPEG at twice the size.
  both.sources.push_back({two, 2.0f});
  ImageCache::ImageInfo no_2x = ImageCache::ImageInfo::Create1x("no-2x", one, false);
  no_2x.sources.push_back({absent, 2.0f});
  ImageCache::ImageInfo no_1x = ImageCache::ImageInfo::Create1x("no-1x", absent, false);
  no_1x.sources.push_back({two, 2.0f});

  // The answer is index-aligned with the request, with the placeholder in the second slot.
  ImageCache::ImageList images = Load({both, ImageCache::ImageInfo::Empty(), no_2x, no_1x});
  ASSERT_EQ(images.size(), 4u);
  ASSERT_TRUE(images[0]);
  EXPECT_TRUE(images[0]->HasRepresentation(1.0f));
  EXPECT_TRUE(images[0]->HasRepresentation(2.0f));
  EXPECT_EQ(images[0]->GetWidth(), 10);
  float scale = 0;
  int width = 0, height = 0;
  // Asking for 1.5 picks the 2x representation, which reports scale 2 and the JPEG's 20x16 pixels,
  // while GetWidth above gives the 1x width of 10.
  GdkPixbuf* best = images[0]->GetPixbuf(1.5f, &scale, &width, &height);
  ASSERT_TRUE(best);
  g_object_unref(best);
  EXPECT_EQ(scale, 2.0f);
  EXPECT_EQ(width, 20);
  EXPECT_EQ(height, 16);
  EXPECT_FALSE(images[1]) << "the placeholder is always null";
  ASSERT_TRUE(images[2]) << "the 1x picture alone makes the image";
  EXPECT_EQ(images[2]->GetRepresentationCount(), 1u);
  EXPECT_FALSE(images[3]) << "without its 1x picture there is no image";
  const std::vector<std::string> log = TakeLog();
  // no-2x logs its missing 2x file yet is still built from its 1x picture. no-1x logs its missing
  // 1x file, and its present 2x file is not read.
  ASSERT_EQ(log.size(), 2u) << "one line per failed image, later sources not tried";
  EXPECT_NE(log[0].find("Failed to load image no-2x from path " + absent), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("Failed to load image no-1x from path " + absent), std::string::npos) << log[1];

  // What is stored, failures included, is answered inside the call.
  bool inside = false;
  // Every name is now stored, including no-1x's failure, so the answer comes inside the call and
  // nothing new is logged.
  images = Load({ImageCache::ImageInfo::Empty(), both, no_1x}, &inside);
  EXPECT_TRUE(inside);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_FALSE(images[0]);
  EXPECT_TRUE(images[1]);
  EXPECT_FALSE(images[2]);
  // A lookup under "__empty" finds nothing.
  EXPECT_FALSE(cache_->GetCachedImage("__empty"));
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ImageCacheTest, FailuresStayStoredUntilAForcedReload) {
  const std::string path = dir_.File("late.png");
  ImageCache::ImageInfo info = ImageCache::ImageInfo::Create1x("late", path, false);
  EXPECT_FALSE(Load({info})[0]);
  TakeLog();
  testsupport::WriteFile(path, Picture(2, 2, "png"));
  // The file now exists, but the stored failure is answered without reading it again.
  EXPECT_FALSE(Load({info})[0]) << "a stored failure is not read again";
  EXPECT_FALSE(cache_->GetCachedImage("late"));
  info.force_reload = true;
  bool inside = true;
  // A forced reload reads the file again and answers only after LoadImages has returned.
  CefRefPtr<CefImage> image = Load({info}, &inside)[0];
  EXPECT_FALSE(inside);
  ASSERT_TRUE(image);
  EXPECT_EQ(cache_->GetCachedImage("late").get(), image.get());
  info.force_reload = false;
  // Without force_reload, the stored object itself is answered.
  EXPECT_EQ(Load({info})[0].get(), image.get()) << "stored images are shared, not copied";
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(ImageCacheTest, EmptyRequestsAndRequestsFromOtherThreads) {
  bool inside = false;
  // An empty request is answered inside the call with an empty list.
  EXPECT_TRUE(Load({}, &inside).empty());
  EXPECT_TRUE(inside);

  const std::string path = File("x.png", Picture(3, 3, "png"));
  std::atomic<bool> done{false};
  ImageCache::ImageList result;
  // The request comes from a plain thread, yet the callback still runs on the UI thread. Because
  // the thread is joined first, the answer waits in the main context until the loop below pumps
  // it.
  std::thread([&] {
    cache_->LoadImages({ImageCache::ImageInfo::Create1x("x", path, false), ImageCache::ImageInfo::Empty()},
                       [&](const ImageCache::ImageList& images) {
                         EXPECT_TRUE(CefCurrentlyOn(TID_UI));
                         result = images;
                         done = true;
                       });
  }).join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(done);
  ASSERT_EQ(result.size(), 2u);
  EXPECT_TRUE(result[0]);
  EXPECT_FALSE(result[1]);
}

TEST_F(ImageCacheTest, MissingEmbeddedResource) {
  // Create2x is given only a name. The logged path, "no-such-picture.1x.png", shows that the name
  // is turned into the 1x resource name by appending ".1x.png".
  ImageCache::ImageList images = Load({ImageCache::ImageInfo::Create2x("no-such-picture")});
  ASSERT_EQ(images.size(), 1u);
  EXPECT_FALSE(images[0]);
  const std::vector<std::string> log = TakeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Failed to load image no-such-picture from path no-such-picture.1x.png"), std::string::npos)
      << log[0];
}

}  // namespace
