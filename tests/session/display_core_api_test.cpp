// The flat facade: fixed answers without a hub, the hub's own with one.
#include <gtest/gtest.h>

#include <array>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

// The facade reads the global g_displayCore: while it is null, every call gives a fixed answer or
// does nothing; once it points at a hub, the calls reach that hub.
TEST(DisplayCoreApi, DefaultsWithoutAHubAndForwardingWithOne) {
  // A hub left in place by another test would make the no-hub answers below meaningless.
  ASSERT_EQ(g_displayCore, nullptr);
  struct Answers {
    bool dwm, audio, qualityOff, connected;
    int kind, mode, width, height;
  };
  // All the getters are read at once, so the no-hub and with-hub answers can be checked field by
  // field.
  auto read = [] {
    return Answers{DisplayCoreApi::GetDwmCompositionWanted(), DisplayCoreApi::IsAudioEnabled(),
                   DisplayCoreApi::IsHighQualityOff(),        DisplayCoreApi::IsTransmitterConnected(),
                   DisplayCoreApi::GetSessionKind(),          DisplayCoreApi::GetCaptureMode(),
                   DisplayCoreApi::GetCaptureWidth(),         DisplayCoreApi::GetCaptureHeight()};
  };
  // Setters without a hub do nothing, and the answers are the fixed ones.
  DisplayCoreApi::SetSessionKind(1);
  DisplayCoreApi::OnMirror();
  // With no hub owner set, Init has nothing to create and fails.
  EXPECT_FALSE(DisplayCoreApi::Init(0));
  int x = 5, y = 6;
  // Without a hub the mapping leaves 5 and 6 as they are, checked below as 5 * 10 + 6 == 56.
  DisplayCoreApi::MapCursorPosition(&x, &y, true);
  float sx = 0, sy = 0;
  DisplayCoreApi::GetEncoderScale(&sx, &sy);
  Answers none = read();
  EXPECT_FALSE(none.dwm);
  EXPECT_TRUE(none.audio);
  EXPECT_FALSE(none.qualityOff);
  EXPECT_FALSE(none.connected);
  EXPECT_EQ(none.kind, 0);
  EXPECT_EQ(none.mode, 0);
  EXPECT_EQ(none.width, 1024);
  EXPECT_EQ(none.height, 768);
  EXPECT_FALSE(DisplayCoreApi::RunOnWorker([](OvDisplayCore&) {})) << "no hub, no worker";
  EXPECT_EQ(x * 10 + y, 56);
  // GetEncoderScale writes 1.0 even without a hub, replacing the 0 it was given.
  EXPECT_EQ(sx, 1.0f);

  OvDisplayCore::Options options;
  // Nothing in this test connects, so the port only has to be set.
  options.link.port = 1;
  OvDisplayCore hub(options);
  // From here on the facade's calls reach this hub; it is put back to null at the end.
  g_displayCore = &hub;
  DisplayCoreApi::SetSessionKind(1);
  DisplayCoreApi::SetAudioEnabled(true);
  DisplayCoreApi::SetDwmCompositionWanted(true);
  unsigned char key[16] = {1, 2, 3};
  // A 16-byte key and then an 8-byte one: GetKey().size() == 8 later shows the second replaced the
  // first.
  DisplayCoreApi::SetTransmitEncryption(true, key, sizeof key);
  DisplayCoreApi::SetTransmitEncryption(true, key, 8);
  Answers with = read();
  EXPECT_TRUE(with.dwm);
  EXPECT_TRUE(with.audio);
  EXPECT_EQ(with.kind, 1);
  // Session kind 1 shows in the transmitter as rawOutput 1.
  EXPECT_EQ(hub.m_transmitter.Settings().rawOutput, 1);
  // The calls that may wait on a receiver run on the hub's worker, in order.
  std::promise<std::vector<bool>> ran;
  // The first worker call writes `seen` and the second reads it, so `ran` holds exactly one true
  // only if both ran, in order, on the worker.
  auto seen = std::make_shared<std::vector<bool>>();
  const std::thread::id caller = std::this_thread::get_id();
  DisplayCoreApi::VolumeUp();
  ASSERT_TRUE(DisplayCoreApi::RunOnWorker(
      [&, caller, seen](OvDisplayCore& h) { seen->push_back(&h == &hub && std::this_thread::get_id() != caller); }));
  ASSERT_TRUE(DisplayCoreApi::RunOnWorker([&, seen](OvDisplayCore&) { ran.set_value(*seen); }));
  // get() blocks until the second worker call has run, so no sleep is needed.
  EXPECT_EQ(ran.get_future().get(), std::vector<bool>{true});
  EXPECT_EQ(hub.m_transmitter.GetKey().size(), 8u) << "a key replaces the earlier one";
  DisplayCoreApi::SetAudioEnabled(false);
  EXPECT_FALSE(DisplayCoreApi::IsAudioEnabled());
  g_displayCore = nullptr;
}

namespace {

// A sign-in helper that says what it was asked.
class FakeSignIn : public ISignInHelper {
 public:
  // The string is borrowed and must outlive the helper; each call appends text ending in "; ", so
  // the whole sequence compares as one string.
  explicit FakeSignIn(std::string* calls) : calls_(calls) {}
  void StartSignIn(IOAuthListener*, int kind, const std::string& request) override {
    *calls_ += "start " + std::to_string(kind) + " " + request + "; ";
  }
  void StartRedirectServer(bool start) override { *calls_ += start ? "restart; " : "stop; "; }
  void RemoveListener(IOAuthListener*) override {}

 private:
  std::string* calls_;
};

// A file server that names what it serves.
class FakeFileHost : public IMediaFileHost {
 public:
  std::string ServeFile(uint32_t receiver, const std::string& path) override {
    // Prints the receiver number as passed, then the path, so the test reads exactly what the
    // facade handed over.
    return "http://" + std::to_string(receiver) + path;
  }
  void StopServing() override {}
};

}  // namespace

// Init calls the owner's create and Release its release; before an owner is set, the media and
// sign-in entries are no-ops or give empty answers.
TEST(DisplayCoreApi, MediaAndSignInEntriesAndTheHubsLifetime) {
  ASSERT_EQ(g_displayCore, nullptr);
  // Without a hub: the fixed answers, and Release does nothing.
  DisplayCoreApi::Release();
  DisplayCoreApi::MediaPlay(L"/a.mp4", L"agent");
  DisplayCoreApi::StopMediaPlay();
  DisplayCoreApi::StopMediaThread();
  DisplayCoreApi::MediaSeek(5);
  // Without a hub, SetMediaFile answers an empty URL.
  EXPECT_EQ(DisplayCoreApi::SetMediaFile(1, "/a.mp4"), "");
  DisplayCoreApi::StartSignIn(nullptr, 0, "x");
  DisplayCoreApi::StartMediaThread();

  // An owner makes the hub on Init and ends it on Release.
  std::unique_ptr<OvDisplayCore> owned;
  std::string calls;
  DisplayCoreApi::HubOwner owner;
  owner.create = [&] {
    OvDisplayCore::Options options;
    options.link.port = 1;
    owned = std::make_unique<OvDisplayCore>(options);
    owned->SetMediaFileHostMaker([] { return std::make_unique<FakeFileHost>(); });
    // Three helpers, one for each sign-in kind 0 to 2, all writing to the same `calls`.
    std::array<std::unique_ptr<ISignInHelper>, 3> helpers;
    for (auto& h : helpers) h = std::make_unique<FakeSignIn>(&calls);
    owned->SetSignInHelpers(std::move(helpers));
    // create sets g_displayCore itself; the check after Init relies on that.
    g_displayCore = owned.get();
    return g_displayCore;
  };
  owner.release = [&] {
    g_displayCore = nullptr;
    owned.reset();
  };
  DisplayCoreApi::SetHubOwner(owner);
  ASSERT_TRUE(DisplayCoreApi::Init(0));
  ASSERT_NE(g_displayCore, nullptr);

  // 0x7f000001 is 2130706433 in decimal; the fake prints the number it got, so the facade passes
  // it on unchanged.
  EXPECT_EQ(DisplayCoreApi::SetMediaFile(0x7f000001, "/m.mp4"), "http://2130706433/m.mp4") << "host byte order";
  DisplayCoreApi::StartSignIn(nullptr, 2, "{}");
  DisplayCoreApi::StopSignInServer(0);
  // Kind 3 lies beyond the three helpers and -1 is negative: neither reaches a helper, so `calls`
  // holds only the kind 2 start and the index 0 stop.
  DisplayCoreApi::StartSignIn(nullptr, 3, "out of range");
  DisplayCoreApi::StopSignInServer(-1);
  EXPECT_EQ(calls, "start 2 {}; stop; ");
  // A play without a current receiver is refused.
  EXPECT_EQ(g_displayCore->MediaPlay(L"/m.mp4", 1, L"agent"), -1);
  EXPECT_EQ(g_displayCore->MediaPlay(L"", 1, L"agent"), -1);

  // Release runs owner.release, which clears g_displayCore and destroys the hub; the getters then
  // give the fixed answers again.
  DisplayCoreApi::Release();
  EXPECT_EQ(g_displayCore, nullptr);
  EXPECT_FALSE(DisplayCoreApi::IsTransmitterConnected());
  EXPECT_EQ(DisplayCoreApi::GetCaptureWidth(), 1024);
  ASSERT_TRUE(DisplayCoreApi::Init(0)) << "Init after Release makes a new hub";
  EXPECT_NE(g_displayCore, nullptr);
  DisplayCoreApi::Release();
  // An empty owner is put back so a later Init has no create to call.
  DisplayCoreApi::SetHubOwner(DisplayCoreApi::HubOwner());
}
