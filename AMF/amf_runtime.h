#pragma once
// The objects of AMD's AMF run time as this program uses them: a factory that
// makes contexts and components, host surfaces with their planes, encoded
// buffers, property storage with typed values, and the run time's trace and
// debug switches. The run time is a shared library loaded at run time
// (AMD::AMF); only the calls below are made into it.
//
// Results are the run time's codes: 0 success, anything else a failure, and
// kNeedMoreInput when an encoder wants another frame before it gives output.
#include <cstddef>
#include <cstdint>

namespace amf {

using Result = int32_t;
constexpr Result kOk = 0;
constexpr Result kFail = 1;
constexpr Result kNotFound = 6;
constexpr Result kInvalidArgument = 8;
constexpr Result kNoInterface = 11;
constexpr Result kNeedMoreInput = 44;

// Packed version: major << 48 | minor << 32 | release << 16 | build.
constexpr uint64_t MakeVersion(uint64_t major, uint64_t minor, uint64_t release, uint64_t build) {
  return major << 48 | minor << 32 | release << 16 | build;
}

// Memory a surface lives in.
enum MemoryType : int32_t { kMemoryUnknown = 0, kMemoryHost = 1, kMemoryDX9 = 2, kMemoryDX11 = 3 };
// Surface formats.
enum SurfaceFormat : int32_t { kSurfaceUnknown = 0, kSurfaceNV12 = 1 };
// Plane kinds of a surface.
enum PlaneType : int32_t { kPlaneUnknown = 0, kPlanePacked = 1, kPlaneY = 2, kPlaneUV = 3 };
// Device-interface versions a context can be bound with.
constexpr int32_t kDX11_0 = 110;
// Trace levels: 1 lets warnings and errors through, 100 nothing.
constexpr int32_t kTraceWarning = 1;
constexpr int32_t kTraceNoLog = 100;

// What QueryInterface can be asked for.
enum class InterfaceId : int32_t {
  Interface = 0,
  PropertyStorage,
  Data,
  Buffer,
  Surface,
  Plane,
  Caps,
  Context,
  Component
};

struct Size {
  int32_t width;
  int32_t height;
};
struct Rate {
  uint32_t num;
  uint32_t den;
};

class Interface;

// A property value. An interface value holds a counted reference that the
// receiver of GetProperty releases.
struct Variant {
  enum Type : int32_t { kEmpty = 0, kBool, kInt64, kSize, kRate, kInterface };
  Type type = kEmpty;
  union {
    bool boolValue;
    int64_t int64Value;
    Size sizeValue;
    Rate rateValue;
    Interface* interfaceValue;
  };
  Variant() : int64Value(0) {}
  static Variant Bool(bool v) {
    Variant x;
    x.type = kBool;
    x.boolValue = v;
    return x;
  }
  static Variant Int64(int64_t v) {
    Variant x;
    x.type = kInt64;
    x.int64Value = v;
    return x;
  }
  static Variant OfSize(int32_t w, int32_t h) {
    Variant x;
    x.type = kSize;
    x.sizeValue = {w, h};
    return x;
  }
  static Variant OfRate(uint32_t num, uint32_t den) {
    Variant x;
    x.type = kRate;
    x.rateValue = {num, den};
    return x;
  }
};

// Counted objects. A pointer handed out by Create*, QueryInterface,
// QueryOutput, GetCaps, AllocSurface or an interface property carries one
// reference for the receiver.
class Interface {
 public:
  virtual long Acquire() = 0;
  virtual long Release() = 0;
  virtual Result QueryInterface(InterfaceId id, void** out) = 0;

 protected:
  ~Interface() = default;
};

class PropertyStorage : public Interface {
 public:
  virtual Result SetProperty(const char* name, const Variant& value) = 0;
  // kNotFound when the object has no such property.
  virtual Result GetProperty(const char* name, Variant* value) = 0;

 protected:
  ~PropertyStorage() = default;
};

class Data : public PropertyStorage {
 public:
  virtual MemoryType GetMemoryType() = 0;
  // Moves the content into memory of another type.
  virtual Result Convert(MemoryType type) = 0;

 protected:
  ~Data() = default;
};

class Buffer : public Data {
 public:
  virtual size_t GetSize() = 0;
  virtual void* GetNative() = 0;

 protected:
  ~Buffer() = default;
};

// A plane belongs to its surface: GetPlaneAt hands out no reference.
class Plane : public Interface {
 public:
  virtual PlaneType GetType() = 0;
  virtual void* GetNative() = 0;
  virtual int32_t GetWidth() = 0;   // in pixels of the plane
  virtual int32_t GetHeight() = 0;  // rows
  virtual int32_t GetHPitch() = 0;  // bytes from one row to the next

 protected:
  ~Plane() = default;
};

class Surface : public Data {
 public:
  virtual SurfaceFormat GetFormat() = 0;
  virtual size_t GetPlanesCount() = 0;
  virtual Plane* GetPlaneAt(size_t index) = 0;

 protected:
  ~Surface() = default;
};

class Caps : public PropertyStorage {
 protected:
  ~Caps() = default;
};

class Component : public PropertyStorage {
 public:
  virtual Result Init(SurfaceFormat format, int32_t width, int32_t height) = 0;
  virtual Result Terminate() = 0;
  virtual Result SubmitInput(Data* input) = 0;
  // kOk with *output set (or null when nothing is ready), kNeedMoreInput, or a failure.
  virtual Result QueryOutput(Data** output) = 0;
  virtual Result GetCaps(Caps** caps) = 0;

 protected:
  ~Component() = default;
};

class Context : public PropertyStorage {
 public:
  virtual Result Terminate() = 0;
  // Binds the context to a graphics device (the device's native handle).
  virtual Result InitDX9(void* device) = 0;
  virtual Result InitDX11(void* device, int32_t version) = 0;
  virtual Result AllocSurface(MemoryType type, SurfaceFormat format, int32_t width, int32_t height,
                              Surface** surface) = 0;

 protected:
  ~Context() = default;
};

// Receives the run time's trace lines once registered; called from any of the
// run time's threads.
class TraceWriter {
 public:
  virtual void Write(const wchar_t* scope, const wchar_t* message) = 0;
  virtual void Flush() = 0;

 protected:
  ~TraceWriter() = default;
};

// The run time's trace switches; owned by the run time, not counted.
class Trace {
 public:
  virtual void RegisterWriter(const wchar_t* id, TraceWriter* writer, bool enable) = 0;
  virtual void UnregisterWriter(const wchar_t* id) = 0;
  virtual bool EnableWriter(const wchar_t* id, bool enable) = 0;
  virtual int32_t SetWriterLevel(const wchar_t* id, int32_t level) = 0;
  virtual Result SetPath(const wchar_t* path) = 0;
  virtual int32_t SetGlobalLevel(int32_t level) = 0;
  virtual bool TraceEnableAsync(bool enable) = 0;

 protected:
  ~Trace() = default;
};

class Debug {
 public:
  virtual void AssertsEnable(bool enable) = 0;
  virtual void EnablePerformanceMonitor(bool enable) = 0;

 protected:
  ~Debug() = default;
};

// Owned by the run time, lives as long as the library is loaded.
class Factory {
 public:
  virtual Result CreateContext(Context** context) = 0;
  virtual Result CreateComponent(Context* context, const char* id, Component** component) = 0;
  virtual Result GetTrace(Trace** trace) = 0;
  virtual Result GetDebug(Debug** debug) = 0;

 protected:
  ~Factory() = default;
};

// The library's two entry points, looked up by these names.
constexpr const char* kQueryVersionName = "AMFQueryVersion";
constexpr const char* kInitName = "AMFInit";
extern "C" {
typedef Result (*QueryVersionFn)(uint64_t* version);
typedef Result (*InitFn)(uint64_t version, Factory** factory);
}

// One counted reference, released when replaced or destroyed.
template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already holds.
  explicit Ref(T* adopt) : p_(adopt) {}
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = other.p_;
      other.p_ = nullptr;
    }
    return *this;
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // For out-parameters: drops the old reference first.
  T** Receive() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace amf
