#pragma once
// The program's handle on AMD's AMF run time: loads the library from an
// absolute path (never the library search path), checks its version, keeps
// the factory everything else is made from, routes the run time's warnings
// to our debug output and decides whether H.264 encoding is available.
//
// Nothing here throws: a missing or unusable run time leaves the object
// unavailable and the transmitter uses another encoder.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "AMF/amf_runtime.h"

namespace AMD {

class CustomWriter;

class AMF {
 public:
  // Where AMD's Linux driver installs the run time.
  static constexpr const char* kDefaultRuntimePath = "/opt/amdgpu-pro/lib/x86_64-linux-gnu/libamfrt64.so.1";
  // Versions the set-up depends on.
  static constexpr uint64_t kVersion_1_4_4 = ::amf::MakeVersion(1, 4, 4, 0);
  static constexpr uint64_t kVersion_1_4_6 = ::amf::MakeVersion(1, 4, 6, 0);
  // The component that encodes H.264.
  static constexpr const char* kH264Component = "AMFVideoEncoderVCE_AVC";

  // The process-wide object for a run-time path: made on the first call.
  // When an earlier attempt found no library there, the library is looked for
  // again, so a run time installed later is found without a restart. A run
  // time that loaded is never loaded twice.
  static void Initialize(const std::string& runtimePath = kDefaultRuntimePath);
  // The object for the path, null before Initialize.
  static AMF* Instance(const std::string& runtimePath = kDefaultRuntimePath);
  // The object's availability flag, read under the run-time lock; false
  // before Initialize.
  static bool IsAvailable(const std::string& runtimePath = kDefaultRuntimePath);

  // Loads and sets up the run time at runtimePath (an absolute path).
  explicit AMF(std::string runtimePath);
  // Unregisters the writer and unloads the library.
  ~AMF();
  AMF(const AMF&) = delete;
  AMF& operator=(const AMF&) = delete;

  bool available() const { return m_available; }
  bool loaded() const { return m_module != nullptr; }
  uint64_t runtimeVersion() const { return m_runtimeVersion; }
  ::amf::Factory* factory() const { return m_factory; }

 private:
  void Load();
  void EnableDebugTrace();
  bool IsH264Supported();

  std::string m_path;
  bool m_available = false;
  void* m_module = nullptr;
  uint64_t m_runtimeVersion = 0;
  ::amf::QueryVersionFn m_queryVersion = nullptr;
  ::amf::InitFn m_init = nullptr;
  ::amf::Factory* m_factory = nullptr;
  ::amf::Trace* m_trace = nullptr;
  ::amf::Debug* m_debug = nullptr;
  std::unique_ptr<CustomWriter> m_writer;
};

// Hands the run time's trace lines to the program's debug output as
// "[AMF Runtime] [<scope>][<message>]\r\n", without a level tag or source
// position. Keeps no state, so any of the run time's threads may call it.
class CustomWriter : public ::amf::TraceWriter {
 public:
  virtual ~CustomWriter() = default;
  void Write(const wchar_t* scope, const wchar_t* message) override;
  void Flush() override {}
};

}  // namespace AMD
