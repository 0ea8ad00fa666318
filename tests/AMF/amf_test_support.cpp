/*
 * Gives the AMF tests their handle on the fake run time and their adapter doubles. The fake
 * library is opened once per process and its four FakeAmf_* exports are resolved. Script, Record,
 * ResetFake and EmitTrace all go through that one loaded copy, so they reach the same script and
 * record that the code under test sees when it loads the library by the same path. FakeAdapters
 * logs every device request and fails the first failingAttempts of them.
 */
#include "amf_test_support.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace amftest {

namespace {

struct Fake {
  void* handle = nullptr;
  FakeAmfScriptFn script = nullptr;
  FakeAmfRecordFn record = nullptr;
  FakeAmfResetFn reset = nullptr;
  FakeAmfTraceFn trace = nullptr;
};

Fake& Loaded() {
  // A function-local static, so the lambda runs on the first call only and concurrent first calls
  // wait for it. If it throws because dlopen failed, the static stays unset and the next call
  // tries again.
  static Fake fake = [] {
    Fake f;
    // Held for the whole run, so the fake's state outlives any object that unloads it.
    f.handle = dlopen(FakeRuntimePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!f.handle) throw std::runtime_error(dlerror());
    f.script = reinterpret_cast<FakeAmfScriptFn>(dlsym(f.handle, "FakeAmf_Script"));
    f.record = reinterpret_cast<FakeAmfRecordFn>(dlsym(f.handle, "FakeAmf_Record"));
    f.reset = reinterpret_cast<FakeAmfResetFn>(dlsym(f.handle, "FakeAmf_Reset"));
    f.trace = reinterpret_cast<FakeAmfTraceFn>(dlsym(f.handle, "FakeAmf_Trace"));
    return f;
  }();
  return fake;
}

// Native hands out the address of the device's own int, so each device yields a distinct, non-null
// pointer.
class FakeDevice : public platform::GraphicsDevice {
 public:
  void* Native() override { return &token_; }

 private:
  int token_ = 0;
};

}  // namespace

std::string FakeRuntimePath() { return FAKE_AMF_RUNTIME; }
std::string FakeRuntimeWithoutInitPath() { return FAKE_AMF_RUNTIME_NO_INIT; }

FakeAmfScript& Script() { return *Loaded().script(); }
FakeAmfRecord& Record() { return *Loaded().record(); }
void ResetFake() { Loaded().reset(); }
void EmitTrace(const wchar_t* scope, const wchar_t* message, int32_t level) { Loaded().trace(scope, message, level); }

// compare(0, n, prefix) reads no further than the call's own length, so a call shorter than the
// prefix never matches, and an empty prefix matches every call.
std::vector<std::string> CallsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& call : Record().calls)
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
  return out;
}

int IndexOfCall(const std::string& call) {
  const auto& calls = Record().calls;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i] == call) return static_cast<int>(i);
  return -1;
}

std::unique_ptr<platform::GraphicsDevice> FakeAdapters::CreateDevice(const platform::GraphicsAdapterInfo& adapter,
                                                                     const std::vector<uint32_t>& levels,
                                                                     uint32_t flags) {
  // The request is stored before the failure check, so failed attempts appear in requests too.
  requests.push_back({adapter.id, levels, flags});
  // Counted from one: with failingAttempts 3, calls 1 to 3 return null and the fourth gets a
  // device.
  if (static_cast<int>(requests.size()) <= failingAttempts) return nullptr;
  return std::make_unique<FakeDevice>();
}

platform::GraphicsAdapterInfo AmdAdapter(int64_t id) {
  platform::GraphicsAdapterInfo info;
  info.id = id;
  info.vendorId = platform::kVendorAmd;
  info.deviceId = 0x67DF;
  info.subSysId = 0x0B31;
  info.revision = 0xE7;
  info.description = "GPU-A";
  info.deviceName = "\\\\.\\DISPLAY1";
  return info;
}

std::shared_ptr<FakeAdapters> OneAmdAdapter() {
  auto adapters = std::make_shared<FakeAdapters>();
  adapters->adapters.push_back(AmdAdapter());
  return adapters;
}

}  // namespace amftest
