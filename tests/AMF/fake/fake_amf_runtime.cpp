// A stand-in for AMD's AMF run time: the two entry points, a factory, and
// contexts, components, surfaces and buffers whose answers the test scripts.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "fake_amf_control.h"

namespace {

// The scripted answers and the call record. There is one copy per loaded library; FakeAmf_Script
// and FakeAmf_Record hand it to the test, and every fake object below reads it.
FakeAmfScript g_script;
FakeAmfRecord g_record;

std::string Narrow(const wchar_t* text) {
  std::string out;
  // Keeps only the low byte of each wide character; a null pointer gives an empty string.
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// Appends one line to the record. Every recorded call goes through here, so the record's order is
// the call order.
void Note(const std::string& call) { g_record.calls.push_back(call); }

std::string Describe(const amf::Variant& v) {
  std::ostringstream out;
  // Formats values the way the tests spell them: true/false, a number, WxH or num/den. Any other
  // type, including an unset variant, prints "empty".
  switch (v.type) {
    case amf::Variant::kBool:
      out << (v.boolValue ? "true" : "false");
      break;
    case amf::Variant::kInt64:
      out << v.int64Value;
      break;
    case amf::Variant::kSize:
      out << v.sizeValue.width << "x" << v.sizeValue.height;
      break;
    case amf::Variant::kRate:
      out << v.rateValue.num << "/" << v.rateValue.den;
      break;
    case amf::Variant::kInterface:
      out << "interface";
      break;
    default:
      out << "empty";
  }
  return out.str();
}

// Reference counting and property storage shared by the counted objects.
template <typename Base>
class Counted : public Base {
 public:
  // Every counted object adds one to liveObjects when built and removes one when destroyed, so a
  // nonzero count after teardown means some reference was never released.
  Counted(const char* kind, amf::InterfaceId id) : kind_(kind), id_(id) { ++g_record.liveObjects; }
  virtual ~Counted() { --g_record.liveObjects; }
  // The count starts at 1 for the creator. The Release that brings it to zero deletes the object,
  // so nothing may use the object afterwards.
  long Acquire() override { return ++refs_; }
  long Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  amf::Result QueryInterface(amf::InterfaceId id, void** out) override {
    // Answers only its own interface id or the base Interface. The pointer it returns carries a
    // new reference that the caller must Release.
    if (id != id_ && id != amf::InterfaceId::Interface) return amf::kNoInterface;
    Acquire();
    *out = static_cast<Base*>(this);
    return amf::kOk;
  }
  amf::Result SetPropertyImpl(const char* name, const amf::Variant& value) {
    // Recorded before the failure check, so a scripted failing property still shows in the record
    // but is not stored.
    Note(std::string(kind_) + ".SetProperty " + name + "=" + Describe(value));
    if (g_script.failingProperty == name) return amf::kFail;
    properties_[name] = value;
    return amf::kOk;
  }
  amf::Result GetPropertyImpl(const char* name, amf::Variant* value) {
    auto it = properties_.find(name);
    if (it == properties_.end()) return amf::kNotFound;
    *value = it->second;
    // A stored interface is acquired again on the way out, so the caller owns the reference it
    // receives.
    if (value->type == amf::Variant::kInterface && value->interfaceValue) value->interfaceValue->Acquire();
    return amf::kOk;
  }

 protected:
  const char* kind_;
  amf::InterfaceId id_;
  std::atomic<long> refs_{1};
  std::map<std::string, amf::Variant> properties_;
};

class FakeBuffer : public Counted<amf::Buffer> {
 public:
  explicit FakeBuffer(std::vector<uint8_t> bytes)
      : Counted("buffer", amf::InterfaceId::Buffer), bytes_(std::move(bytes)) {}
  // Drops one reference of each interface held as a property when the buffer goes.
  ~FakeBuffer() override {
    for (auto& p : properties_)
      if (p.second.type == amf::Variant::kInterface && p.second.interfaceValue) p.second.interfaceValue->Release();
  }
  amf::Result SetProperty(const char* name, const amf::Variant& value) override { return SetPropertyImpl(name, value); }
  amf::Result GetProperty(const char* name, amf::Variant* value) override { return GetPropertyImpl(name, value); }
  amf::MemoryType GetMemoryType() override { return amf::kMemoryHost; }
  amf::Result Convert(amf::MemoryType) override { return amf::kOk; }
  size_t GetSize() override { return bytes_.size(); }
  void* GetNative() override { return bytes_.data(); }
  // Stores the value with no record line and no failing-property check, for values the fake sets
  // itself.
  void Put(const char* name, const amf::Variant& value) { properties_[name] = value; }

 private:
  std::vector<uint8_t> bytes_;
};

class FakePlane : public amf::Plane {
 public:
  FakePlane(amf::PlaneType type, int32_t width, int32_t height, int32_t pitch)
      : type_(type),
        width_(width),
        height_(height),
        pitch_(pitch),
        bytes_(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0xCD) {}
  // Planes are members of their surface and live exactly as long as it does, so their reference
  // counting does nothing.
  long Acquire() override { return 1; }
  long Release() override { return 1; }
  amf::Result QueryInterface(amf::InterfaceId, void**) override { return amf::kNoInterface; }
  amf::PlaneType GetType() override { return type_; }
  void* GetNative() override { return bytes_.data(); }
  int32_t GetWidth() override { return width_; }
  int32_t GetHeight() override { return height_; }
  int32_t GetHPitch() override { return pitch_; }
  // The plane's rows without the pitch's padding.
  std::vector<uint8_t> Packed(int32_t rowBytes) const {
    std::vector<uint8_t> out;
    // Copies rowBytes from the start of each pitch-wide row; for width 320 and pitch 512 that is
    // 240 rows of 320 bytes.
    for (int32_t r = 0; r < height_; ++r)
      out.insert(out.end(), bytes_.begin() + r * pitch_, bytes_.begin() + r * pitch_ + rowBytes);
    return out;
  }

 private:
  amf::PlaneType type_;
  int32_t width_, height_, pitch_;
  std::vector<uint8_t> bytes_;
};

class FakeSurface : public Counted<amf::Surface> {
 public:
  FakeSurface(int32_t width, int32_t height)
      : Counted("surface", amf::InterfaceId::Surface),
        width_(width),
        // Rows padded to 256 bytes, as hardware surfaces often are.
        y_(amf::kPlaneY, width, height, (width + 255) / 256 * 256),
        uv_(amf::kPlaneUV, width / 2, height / 2, (width + 255) / 256 * 256) {}
  amf::Result SetProperty(const char* name, const amf::Variant& value) override { return SetPropertyImpl(name, value); }
  amf::Result GetProperty(const char* name, amf::Variant* value) override { return GetPropertyImpl(name, value); }
  amf::MemoryType GetMemoryType() override { return memory_; }
  // Records and keeps the requested memory type; conversion always succeeds.
  amf::Result Convert(amf::MemoryType type) override {
    Note("surface.Convert " + std::to_string(type));
    memory_ = type;
    return amf::kOk;
  }
  amf::SurfaceFormat GetFormat() override { return amf::kSurfaceNV12; }
  size_t GetPlanesCount() override { return 2; }
  // Index 0 is Y, 1 is UV, and any other index gives null.
  amf::Plane* GetPlaneAt(size_t index) override { return index == 0 ? &y_ : index == 1 ? &uv_ : nullptr; }
  // Both planes are packed at width_ bytes per row, since an NV12 UV row holds width bytes of
  // interleaved pairs.
  std::vector<std::vector<uint8_t>> Planes() const { return {y_.Packed(width_), uv_.Packed(width_)}; }

 private:
  int32_t width_;
  FakePlane y_, uv_;
  amf::MemoryType memory_ = amf::kMemoryHost;
};

class FakeCaps : public Counted<amf::Caps> {
 public:
  FakeCaps() : Counted("caps", amf::InterfaceId::Caps) {}
  amf::Result SetProperty(const char* name, const amf::Variant& value) override { return SetPropertyImpl(name, value); }
  amf::Result GetProperty(const char* name, amf::Variant* value) override { return GetPropertyImpl(name, value); }
};

class FakeComponent : public Counted<amf::Component> {
 public:
  FakeComponent() : Counted("encoder", amf::InterfaceId::Component) {}
  // Releases the interfaces held as properties, among them the ExtraData buffer that Init creates.
  ~FakeComponent() override {
    for (auto& p : properties_)
      if (p.second.type == amf::Variant::kInterface && p.second.interfaceValue) p.second.interfaceValue->Release();
  }
  amf::Result SetProperty(const char* name, const amf::Variant& value) override { return SetPropertyImpl(name, value); }
  amf::Result GetProperty(const char* name, amf::Variant* value) override { return GetPropertyImpl(name, value); }
  amf::Result Init(amf::SurfaceFormat format, int32_t width, int32_t height) override {
    // Init is recorded as the format, then WxH. A scripted failure returns before any extra data
    // is made.
    Note("encoder.Init " + std::to_string(format) + " " + std::to_string(width) + "x" + std::to_string(height));
    if (g_script.componentInitResult != amf::kOk) return g_script.componentInitResult;
    // An empty scripted extraData stores no ExtraData property at all.
    if (!g_script.extraData.empty()) {
      amf::Variant header;
      header.type = amf::Variant::kInterface;
      header.interfaceValue = new FakeBuffer(g_script.extraData);
      properties_["ExtraData"] = header;
    }
    return amf::kOk;
  }
  amf::Result Terminate() override {
    Note("encoder.Terminate");
    return amf::kOk;
  }
  amf::Result SubmitInput(amf::Data* input) override {
    Note("encoder.SubmitInput");
    // A scripted failure returns before the input is examined, so neither a PTS line nor a surface
    // is recorded.
    if (g_script.submitResult != amf::kOk) return g_script.submitResult;
    amf::Surface* surface = nullptr;
    // Only surfaces are examined, and the queried reference is released at the end.
    if (input->QueryInterface(amf::InterfaceId::Surface, reinterpret_cast<void**>(&surface)) == amf::kOk) {
      amf::Variant pts;
      if (surface->GetProperty("PTS", &pts) == amf::kOk) Note("encoder.input PTS=" + Describe(pts));
      // Overwrites lastSurface with this surface's packed planes, so only the latest submission is
      // kept.
      g_record.lastSurface = static_cast<FakeSurface*>(surface)->Planes();
      surface->Release();
    }
    return amf::kOk;
  }
  amf::Result QueryOutput(amf::Data** output) override {
    Note("encoder.QueryOutput");
    *output = nullptr;
    amf::Result result = amf::kOk;
    // Scripted answers are used up one per call; an empty queue answers kOk.
    if (!g_script.queryResults.empty()) {
      result = g_script.queryResults.front();
      g_script.queryResults.pop_front();
    }
    // A result other than kOk, or produceOutput set to false, returns with *output left null.
    if (result != amf::kOk || !g_script.produceOutput) return result;
    auto* buffer = new FakeBuffer(g_script.outputBytes);
    // kTypeInt stores the integer, kTypeEmpty stores an unset variant, and kTypeMissing stores no
    // OutputDataType at all.
    if (g_script.outputTypeKind == FakeAmfScript::kTypeInt)
      buffer->Put("OutputDataType", amf::Variant::Int64(g_script.outputType));
    else if (g_script.outputTypeKind == FakeAmfScript::kTypeEmpty)
      buffer->Put("OutputDataType", amf::Variant());
    *output = buffer;
    return amf::kOk;
  }
  amf::Result GetCaps(amf::Caps** caps) override {
    Note("encoder.GetCaps");
    *caps = nullptr;
    // On a scripted failure no caps object is made and *caps stays null.
    if (g_script.capsResult != amf::kOk) return g_script.capsResult;
    *caps = new FakeCaps();
    return amf::kOk;
  }
};

class FakeContext : public Counted<amf::Context> {
 public:
  FakeContext() : Counted("context", amf::InterfaceId::Context) {}
  amf::Result SetProperty(const char* name, const amf::Variant& value) override { return SetPropertyImpl(name, value); }
  amf::Result GetProperty(const char* name, amf::Variant* value) override { return GetPropertyImpl(name, value); }
  amf::Result Terminate() override {
    Note("context.Terminate");
    return amf::kOk;
  }
  amf::Result InitDX9(void* device) override {
    // Only whether a device was passed is recorded, not its value.
    Note(std::string("context.InitDX9 ") + (device ? "device" : "null"));
    return amf::kOk;
  }
  amf::Result InitDX11(void* device, int32_t version) override {
    // The version is recorded exactly as passed.
    Note(std::string("context.InitDX11 ") + (device ? "device " : "null ") + std::to_string(version));
    return amf::kOk;
  }
  amf::Result AllocSurface(amf::MemoryType type, amf::SurfaceFormat format, int32_t width, int32_t height,
                           amf::Surface** surface) override {
    Note("context.AllocSurface " + std::to_string(type) + " " + std::to_string(format) + " " + std::to_string(width) +
         "x" + std::to_string(height));
    *surface = nullptr;
    // On a scripted failure *surface stays null and no object is counted.
    if (g_script.allocSurfaceResult != amf::kOk) return g_script.allocSurfaceResult;
    *surface = new FakeSurface(width, height);
    return amf::kOk;
  }
};

class FakeTrace : public amf::Trace {
 public:
  void RegisterWriter(const wchar_t* id, amf::TraceWriter* writer, bool enable) override {
    // The mutex keeps registration, level changes and Emit apart. Emit calls the writers while
    // holding it, so an UnregisterWriter on another thread returns only after any Write in
    // progress has finished.
    std::lock_guard<std::mutex> lock(mutex_);
    Note("trace.RegisterWriter " + Narrow(id) + " " + (enable ? "1" : "0"));
    // Entries are keyed by the narrowed id, so registering the same id again replaces the entry
    // and resets its level to 0.
    writers_[Narrow(id)] = {writer, enable, 0};
  }
  void UnregisterWriter(const wchar_t* id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Note("trace.UnregisterWriter " + Narrow(id));
    writers_.erase(Narrow(id));
  }
  bool EnableWriter(const wchar_t* id, bool enable) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Note("trace.EnableWriter " + Narrow(id) + " " + (enable ? "1" : "0"));
    auto it = writers_.find(Narrow(id));
    // An unknown id is ignored but still answered with true.
    if (it != writers_.end()) it->second.enabled = enable;
    return true;
  }
  int32_t SetWriterLevel(const wchar_t* id, int32_t level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Note("trace.SetWriterLevel " + Narrow(id) + " " + std::to_string(level));
    auto it = writers_.find(Narrow(id));
    if (it != writers_.end()) it->second.level = level;
    return 0;
  }
  amf::Result SetPath(const wchar_t* path) override {
    Note("trace.SetPath " + Narrow(path));
    return amf::kOk;
  }
  int32_t SetGlobalLevel(int32_t level) override {
    Note("trace.SetGlobalLevel " + std::to_string(level));
    global_ = level;
    return 0;
  }
  bool TraceEnableAsync(bool enable) override {
    Note(std::string("trace.TraceEnableAsync ") + (enable ? "1" : "0"));
    return true;
  }
  void Emit(const wchar_t* scope, const wchar_t* message, int32_t level) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lines below the global level reach no writer. Otherwise each enabled writer whose level the
    // line reaches gets it, in id order; with global 0 and a writer at level 2, a level 1 line is
    // skipped and a level 2 line is written.
    if (level < global_) return;
    for (auto& w : writers_)
      if (w.second.enabled && level >= w.second.level) w.second.writer->Write(scope, message);
  }
  // Called from FakeAmf_Reset between tests; the writers are emptied and the global level returns
  // to 0.
  void Clear() {
    writers_.clear();
    global_ = 0;
  }

 private:
  struct Writer {
    amf::TraceWriter* writer;
    bool enabled;
    int32_t level;
  };
  std::mutex mutex_;
  std::map<std::string, Writer> writers_;
  int32_t global_ = 0;
};

class FakeDebug : public amf::Debug {
 public:
  void AssertsEnable(bool enable) override { Note(std::string("debug.AssertsEnable ") + (enable ? "1" : "0")); }
  void EnablePerformanceMonitor(bool enable) override {
    Note(std::string("debug.EnablePerformanceMonitor ") + (enable ? "1" : "0"));
  }
};

// Single process-wide instances, which the factory hands out without counting.
FakeTrace g_trace;
FakeDebug g_debug;

class FakeFactory : public amf::Factory {
 public:
  amf::Result CreateContext(amf::Context** context) override {
    Note("factory.CreateContext");
    *context = nullptr;
    if (g_script.createContextResult != amf::kOk) return g_script.createContextResult;
    *context = new FakeContext();
    return amf::kOk;
  }
  // The context argument is ignored, and the component id is recorded as passed.
  amf::Result CreateComponent(amf::Context*, const char* id, amf::Component** component) override {
    Note(std::string("factory.CreateComponent ") + id);
    *component = nullptr;
    if (g_script.createComponentResult != amf::kOk) return g_script.createComponentResult;
    *component = new FakeComponent();
    return amf::kOk;
  }
  amf::Result GetTrace(amf::Trace** trace) override {
    Note("factory.GetTrace");
    *trace = g_script.getTraceResult == amf::kOk ? &g_trace : nullptr;
    return g_script.getTraceResult;
  }
  amf::Result GetDebug(amf::Debug** debug) override {
    Note("factory.GetDebug");
    *debug = g_script.getDebugResult == amf::kOk ? &g_debug : nullptr;
    return g_script.getDebugResult;
  }
};

// AMFInit hands out this one factory each time it succeeds.
FakeFactory g_factory;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) amf::Result AMFQueryVersion(uint64_t* version) {
  Note("AMFQueryVersion");
  // A scripted failure returns without writing *version.
  if (g_script.queryVersionResult != amf::kOk) return g_script.queryVersionResult;
  *version = g_script.version;
  return amf::kOk;
}

#ifndef FAKE_AMF_NO_INIT
// Compiled out when FAKE_AMF_NO_INIT is defined, which gives a variant of the library without this
// export.
__attribute__((visibility("default"))) amf::Result AMFInit(uint64_t version, amf::Factory** factory) {
  std::ostringstream call;
  // The requested version is recorded in hex.
  call << "AMFInit 0x" << std::hex << version;
  Note(call.str());
  *factory = nullptr;
  if (g_script.initResult != amf::kOk) return g_script.initResult;
  *factory = &g_factory;
  return amf::kOk;
}
#endif

__attribute__((visibility("default"))) FakeAmfScript* FakeAmf_Script() { return &g_script; }
__attribute__((visibility("default"))) FakeAmfRecord* FakeAmf_Record() { return &g_record; }
__attribute__((visibility("default"))) void FakeAmf_Reset() {
  // Restores a default script, clears the recorded calls and last surface, and removes the trace
  // writers. liveObjects keeps its count across resets.
  g_script = FakeAmfScript();
  g_record.calls.clear();
  g_record.lastSurface.clear();
  g_trace.Clear();
}
__attribute__((visibility("default"))) void FakeAmf_Trace(const wchar_t* scope, const wchar_t* message, int32_t level) {
  // Lets a test send a trace line through the registered writers the way the run time would.
  g_trace.Emit(scope, message, level);
}
}
