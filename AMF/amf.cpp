/*
 * Keeps one AMF object per run-time path in a process-wide registry. Initialize creates that
 * object, or retries its load when no library was loaded. Load opens the library, resolves its
 * version and init entry points, obtains the factory and the trace and debug objects, registers
 * CustomWriter, mutes the run time's own writers, and finally probes the H.264 component to decide
 * m_available. Every registry access holds RuntimeLock, including construction and retries.
 */
#include "AMF/amf.h"

#include <dlfcn.h>

#include <map>

#include "core/Logger.h"
#include "core/string_util.h"
#include "platform/debug_output.h"

namespace AMD {

namespace {

// The run-time lock: serialises making, finding and reading the objects. The
// constructor runs under it, so the library is loaded once per path.
std::mutex& RuntimeLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, std::unique_ptr<AMF>>& Objects() {
  // Allocated and never deleted, so the AMF objects and their loaded libraries live until the
  // process ends and no destructor runs at exit.
  static auto* objects = new std::map<std::string, std::unique_ptr<AMF>>();
  return *objects;
}

constexpr const wchar_t* kWriterId = L"JLLogWriter";

// The set-up runs in Load (also on a later retry) but logs as the constructor.
#define AMF_CTOR_LOG(tag, expr) TOVANA_LOG_AS(tag, "AMD::AMF::AMF", expr)

}  // namespace

// A null scope or message becomes an empty field; the line is converted to UTF-8 before output.
void CustomWriter::Write(const wchar_t* scope, const wchar_t* message) {
  std::wstring line = L"[AMF Runtime] [";
  line += scope ? scope : L"";
  line += L"][";
  line += message ? message : L"";
  line += L"]\r\n";
  platform::DebugOutput(WideToUtf8(line));
}

void AMF::Initialize(const std::string& runtimePath) {
  std::lock_guard<std::mutex> lock(RuntimeLock());
  auto& objects = Objects();
  auto it = objects.find(runtimePath);
  if (it == objects.end()) {
    // The constructor runs Load while the lock is held.
    objects.emplace(runtimePath, std::make_unique<AMF>(runtimePath));
  } else if (!it->second->loaded()) {
    // Nothing was loaded, so no one holds anything of the run time: try again in place.
    it->second->Load();
  }
}

AMF* AMF::Instance(const std::string& runtimePath) {
  std::lock_guard<std::mutex> lock(RuntimeLock());
  auto it = Objects().find(runtimePath);
  // No shown code erases an entry, so the pointer stays valid after the lock is released.
  return it == Objects().end() ? nullptr : it->second.get();
}

bool AMF::IsAvailable(const std::string& runtimePath) {
  std::lock_guard<std::mutex> lock(RuntimeLock());
  auto it = Objects().find(runtimePath);
  // A library that loaded but failed later stays unavailable; Initialize does not retry it,
  // because loaded() is true.
  return it != Objects().end() && it->second->m_available;
}

AMF::AMF(std::string runtimePath) : m_path(std::move(runtimePath)) { Load(); }

void AMF::Load() {
  // Every field is reset so a retry starts from nothing; m_available stays true until a step
  // fails.
  m_available = true;
  m_module = nullptr;
  m_runtimeVersion = 0;
  m_queryVersion = nullptr;
  m_init = nullptr;
  m_factory = nullptr;
  m_trace = nullptr;
  m_debug = nullptr;
  m_writer.reset();
  AMF_CTOR_LOG("[JL_INFO]", "AMF Initializing...");

  // Only an absolute path: a library found through the search path could be anyone's.
  if (!m_path.empty() && m_path[0] == '/') m_module = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_module) {
    AMF_CTOR_LOG("[JL_ERROR]", "Unable to load AMF_DLL_NAME");
    m_available = false;
    return;
  }
  AMF_CTOR_LOG("[JL_INFO]", "AMF_DLL_NAME loaded");

  m_queryVersion = reinterpret_cast<::amf::QueryVersionFn>(dlsym(m_module, ::amf::kQueryVersionName));
  if (!m_queryVersion) {
    AMF_CTOR_LOG("[JL_ERROR]", "Incompatible AMF Runtime");
    m_available = false;
    return;
  }
  // A failed query leaves version 0, which gets the "very old" warning and is also the version
  // handed to init.
  if (m_queryVersion(&m_runtimeVersion) != ::amf::kOk) {
    AMF_CTOR_LOG("[JL_ERROR]", "Querying Version failed");
    m_runtimeVersion = 0;
  }
  if (m_runtimeVersion < kVersion_1_4_6) {
    AMF_CTOR_LOG("[JL_WARN]", "The AMF Runtime is very old and unsupported, consider updating your drivers.");
  }

  m_init = reinterpret_cast<::amf::InitFn>(dlsym(m_module, ::amf::kInitName));
  if (!m_init) {
    AMF_CTOR_LOG("[JL_ERROR]", "Incompatible AMF Runtime");
    m_available = false;
    return;
  }
  // The factory is kept only if init succeeds and returns one.
  if (m_init(m_runtimeVersion, &m_factory) != ::amf::kOk || !m_factory) {
    AMF_CTOR_LOG("[JL_ERROR]", "Initializing AMF Library failed");
    m_factory = nullptr;
    m_available = false;
    return;
  }
  AMF_CTOR_LOG("[JL_INFO]", "AMF Library initialized.");

  // Trace and debug are optional: without them, set-up continues and the steps that need them are
  // skipped.
  if (m_factory->GetTrace(&m_trace) != ::amf::kOk || !m_trace) {
    AMF_CTOR_LOG("[JL_ERROR]", "Retrieving AMF Trace class failed");
    m_trace = nullptr;
  }
  if (m_factory->GetDebug(&m_debug) != ::amf::kOk || !m_debug) {
    AMF_CTOR_LOG("[JL_ERROR]", "Retrieving AMF Debug class failed");
    m_debug = nullptr;
  }

  // The writer is registered only on a 1.4.4 or newer run time that gave a trace object.
  if (m_runtimeVersion >= kVersion_1_4_4 && m_trace) {
    m_writer = std::make_unique<CustomWriter>();
    m_trace->RegisterWriter(kWriterId, m_writer.get(), true);
  }

  EnableDebugTrace();
  // The final availability is the probe's result; the probe needs m_available still true from
  // above.
  m_available = IsH264Supported();
  AMF_CTOR_LOG("[JL_INFO]", "AMF Initialized.");
}

void AMF::EnableDebugTrace() {
  if (!m_trace) LOG_ERROR("called without a AMFTrace object!");
  if (!m_debug) LOG_ERROR("called without a AMFDebug object!");

  // Only the run time's own writers are muted here; the file writer stays off,
  // so the path never gets a file.
  auto muteWriter = [this](const wchar_t* id) {
    if (!m_trace) return;
    m_trace->EnableWriter(id, false);
    m_trace->SetWriterLevel(id, ::amf::kTraceNoLog);
  };
  auto muteDebug = [this] {
    if (!m_debug) return;
    m_debug->AssertsEnable(false);
    m_debug->EnablePerformanceMonitor(false);
  };

  // Newer run times pass warnings through globally and to our writer; older ones turn asynchronous
  // tracing off and log nothing.
  if (m_runtimeVersion >= kVersion_1_4_4) {
    muteWriter(L"Console");
    muteWriter(L"File");
    if (m_trace) m_trace->SetPath(L"C:\\AMFTrace.log");
    muteWriter(L"DebugOutput");
    muteDebug();
    if (m_trace) {
      m_trace->SetGlobalLevel(::amf::kTraceWarning);
      m_trace->SetWriterLevel(kWriterId, ::amf::kTraceWarning);
    }
  } else {
    muteWriter(L"Console");
    muteWriter(L"File");
    muteWriter(L"DebugOutput");
    muteDebug();
    if (m_trace) {
      m_trace->TraceEnableAsync(false);
      m_trace->SetGlobalLevel(::amf::kTraceNoLog);
    }
  }
}

bool AMF::IsH264Supported() {
  if (!m_available) return false;
  ::amf::Ref<::amf::Context> context;
  // The probe context is never bound to a device; both probe objects are terminated before their
  // Refs release them.
  if (m_factory->CreateContext(context.Receive()) != ::amf::kOk || !context) {
    // No context to test with says nothing about the encoder either way.
    return false;
  }
  bool supported = false;
  ::amf::Ref<::amf::Component> component;
  if (m_factory->CreateComponent(context.get(), kH264Component, component.Receive()) == ::amf::kOk && component) {
    ::amf::Ref<::amf::Caps> caps;
    // Support means only that the component gave its capabilities.
    supported = component->GetCaps(caps.Receive()) == ::amf::kOk;
    component->Terminate();
  }
  context->Terminate();
  return supported;
}

AMF::~AMF() {
  // Without a loaded library there is nothing to undo.
  if (!m_module) return;
  LOG_INFO("AMF Finalizing.");
  // Unregistered before the writer is freed, so the run time is left holding no pointer to a
  // deleted writer.
  if (m_trace && m_writer) m_trace->UnregisterWriter(kWriterId);
  m_writer.reset();
  dlclose(m_module);
  m_module = nullptr;
  m_factory = nullptr;
  m_trace = nullptr;
  m_debug = nullptr;
  LOG_INFO("AMF Finalized.");
}

}  // namespace AMD
