/*
 * Tests how AMD::AMF loads the AMF runtime from a path, chooses its version warning and trace
 * setup from the version the runtime reports, probes H.264 encoder support, and keeps one
 * process-wide object per path. Each test scripts the fake runtime's results through Script()
 * before constructing AMD::AMF. It then checks the log lines captured by log_ and the calls the
 * fake recorded, read through Record(), IndexOfCall and CallsStartingWith. Table tests call
 * ResetFake and clear the log inside their loop, because SetUp runs only once per test and one
 * case's scripted results and recorded calls would otherwise leak into the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "AMF/amf.h"
#include "amf_test_support.h"
#include "platform/debug_output.h"
#include "test_support.h"

using amftest::CallsStartingWith;
using amftest::IndexOfCall;
using amftest::Record;
using amftest::Script;

namespace {

// Gives every test a freshly reset fake runtime and a log capture that lasts the whole test.
class AmfLoader : public ::testing::Test {
 protected:
  void SetUp() override { amftest::ResetFake(); }
  testsupport::LogCapture log_;
};

// A path that does not exist still logs the start of initialisation, then logs the load failure,
// and the object stays unavailable.
TEST_F(AmfLoader, NoRuntimeAtThePathLeavesItUnavailable) {
  AMD::AMF amf("/nonexistent/libamfrt64.so.1");
  EXPECT_FALSE(amf.available());
  EXPECT_TRUE(log_.Contains("[JL_INFO]AMF Initializing... - [AMD::AMF::AMF]"));
  EXPECT_TRUE(log_.Contains("[JL_ERROR]Unable to load AMF_DLL_NAME - [AMD::AMF::AMF]"));
}

TEST_F(AmfLoader, ANameOnTheSearchPathIsNeverLoaded) {
  // The C library is on every search path; only absolute paths are opened.
  AMD::AMF amf("libc.so.6");
  // The load-failure message appears even though the library exists, so refusing a bare name is
  // reported like a missing file.
  EXPECT_FALSE(amf.loaded());
  EXPECT_TRUE(log_.Contains("Unable to load AMF_DLL_NAME"));
}

// The library opens, so the "loaded" message is logged, but it lacks the init entry point and the
// object is reported as incompatible.
TEST_F(AmfLoader, MissingEntryPointIsIncompatible) {
  AMD::AMF amf(amftest::FakeRuntimeWithoutInitPath());
  EXPECT_FALSE(amf.available());
  EXPECT_TRUE(log_.Contains("AMF_DLL_NAME loaded"));
  EXPECT_TRUE(log_.Contains("[JL_ERROR]Incompatible AMF Runtime"));
}

// The cases bracket two thresholds: the old-runtime warning stops at 1.4.6, and the modern trace
// setup is already used at 1.4.5 but not at 1.4.3. A failed version query is treated like an old
// runtime on both counts.
TEST_F(AmfLoader, VersionGatesChooseWarningWriterAndTraceSetup) {
  struct Case {
    const char* name;
    amf::Result queryResult;
    uint64_t version;
    bool warns;
    bool modern;  // writer registered and the current trace setup
    // Recorded init call text; it carries the version the fake reported, and 0x0 when the query
    // failed.
    const char* initCall;
  } cases[] = {
      {"1.4.9", amf::kOk, amf::MakeVersion(1, 4, 9, 0), false, true, "AMFInit 0x1000400090000"},
      {"1.4.6", amf::kOk, amf::MakeVersion(1, 4, 6, 0), false, true, "AMFInit 0x1000400060000"},
      {"1.4.5", amf::kOk, amf::MakeVersion(1, 4, 5, 0), true, true, "AMFInit 0x1000400050000"},
      {"1.4.3", amf::kOk, amf::MakeVersion(1, 4, 3, 0), true, false, "AMFInit 0x1000400030000"},
      {"query fails", amf::kFail, amf::MakeVersion(1, 4, 9, 0), true, false, "AMFInit 0x0"},
  };
  // EXPECT_EQ compares the vectors in sequence, so order matters: JLLogWriter is registered first
  // and its level is set last, after the global level of 1.
  const std::vector<std::string> modernSetup = {"trace.RegisterWriter JLLogWriter 1",
                                                "trace.EnableWriter Console 0",
                                                "trace.SetWriterLevel Console 100",
                                                "trace.EnableWriter File 0",
                                                "trace.SetWriterLevel File 100",
                                                "trace.SetPath C:\\AMFTrace.log",
                                                "trace.EnableWriter DebugOutput 0",
                                                "trace.SetWriterLevel DebugOutput 100",
                                                "debug.AssertsEnable 0",
                                                "debug.EnablePerformanceMonitor 0",
                                                "trace.SetGlobalLevel 1",
                                                "trace.SetWriterLevel JLLogWriter 1"};
  // The old setup registers no writer and sets no trace path, turns asynchronous tracing off and
  // uses global level 100.
  const std::vector<std::string> oldSetup = {
      "trace.EnableWriter Console 0",  "trace.SetWriterLevel Console 100", "trace.EnableWriter File 0",
      "trace.SetWriterLevel File 100", "trace.EnableWriter DebugOutput 0", "trace.SetWriterLevel DebugOutput 100",
      "debug.AssertsEnable 0",         "debug.EnablePerformanceMonitor 0", "trace.TraceEnableAsync 0",
      "trace.SetGlobalLevel 100"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amftest::ResetFake();
    log_.Clear();
    Script().queryVersionResult = c.queryResult;
    Script().version = c.version;
    AMD::AMF amf(amftest::FakeRuntimePath());
    // A failed version query is not fatal; the object is available in every case.
    EXPECT_TRUE(amf.available());
    EXPECT_EQ(log_.Contains("Querying Version failed"), c.queryResult != amf::kOk);
    EXPECT_EQ(log_.Contains("[JL_WARN]The AMF Runtime is very old and unsupported, consider updating your drivers."),
              c.warns);
    // A non-negative index means the fake recorded this init call.
    EXPECT_GE(IndexOfCall(c.initCall), 0);
    std::vector<std::string> setup;
    // rfind(prefix, 0) == 0 is a starts-with test; only trace and debug calls are kept, in
    // recorded order.
    for (const std::string& call : Record().calls)
      if (call.rfind("trace.", 0) == 0 || call.rfind("debug.", 0) == 0) setup.push_back(call);
    EXPECT_EQ(setup, c.modern ? modernSetup : oldSetup);
    EXPECT_TRUE(log_.Contains("[JL_INFO]AMF Initialized."));
  }
}

// A failed init stops construction: no "Initialized" line, and no factory calls at all, so the
// encoder probe never runs.
TEST_F(AmfLoader, FailedInitialisationStopsBeforeTrace) {
  Script().initResult = amf::kFail;
  AMD::AMF amf(amftest::FakeRuntimePath());
  EXPECT_FALSE(amf.available());
  EXPECT_TRUE(log_.Contains("[JL_ERROR]Initializing AMF Library failed"));
  EXPECT_FALSE(log_.Contains("AMF Initialized."));
  EXPECT_TRUE(CallsStartingWith("factory.").empty());
}

// Missing trace or debug objects are logged but not fatal; EnableDebugTrace reports each one and
// makes no call on either.
TEST_F(AmfLoader, MissingTraceOrDebugIsLoggedAndNeverCalled) {
  Script().getTraceResult = amf::kFail;
  Script().getDebugResult = amf::kFail;
  AMD::AMF amf(amftest::FakeRuntimePath());
  EXPECT_TRUE(amf.available());
  EXPECT_TRUE(log_.Contains("[JL_ERROR]Retrieving AMF Trace class failed"));
  EXPECT_TRUE(log_.Contains("[JL_ERROR]Retrieving AMF Debug class failed"));
  EXPECT_TRUE(log_.Contains("[JL_ERROR]called without a AMFTrace object! - [AMD::AMF::EnableDebugTrace]"));
  EXPECT_TRUE(log_.Contains("[JL_ERROR]called without a AMFDebug object! - [AMD::AMF::EnableDebugTrace]"));
  EXPECT_TRUE(CallsStartingWith("trace.").empty());
  EXPECT_TRUE(CallsStartingWith("debug.").empty());
}

// available() is true only when the context, the encoder component and its capabilities are all
// obtained.
TEST_F(AmfLoader, H264SupportTest) {
  struct Case {
    const char* name;
    amf::Result context, component, caps;
    bool supported;
  } cases[] = {
      {"all there", amf::kOk, amf::kOk, amf::kOk, true},
      {"no capabilities", amf::kOk, amf::kOk, amf::kFail, false},
      {"no component", amf::kOk, amf::kFail, amf::kOk, false},
      // Without a test context nothing says the encoder works.
      {"no context", amf::kFail, amf::kOk, amf::kOk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    amftest::ResetFake();
    log_.Clear();
    Script().createContextResult = c.context;
    Script().createComponentResult = c.component;
    Script().capsResult = c.caps;
    {
      AMD::AMF amf(amftest::FakeRuntimePath());
      EXPECT_EQ(amf.available(), c.supported);
      EXPECT_TRUE(log_.Contains("AMF Initialized."));
      if (c.context == amf::kOk) {
        // A context that was created is terminated, whatever failed later.
        EXPECT_GE(IndexOfCall("context.Terminate"), 0);
      }
      if (c.context == amf::kOk && c.component == amf::kOk) {
        EXPECT_GE(IndexOfCall("factory.CreateComponent AMFVideoEncoderVCE_AVC"), 0);
        // The encoder is terminated before the context it was created in.
        EXPECT_LT(IndexOfCall("encoder.Terminate"), IndexOfCall("context.Terminate"));
      }
    }
    // Holds in every case, including the failing ones.
    EXPECT_EQ(Record().liveObjects, 0) << "the test's objects were all released";
  }
}

// A level-1 trace message reaches the log as "[AMF Runtime] [scope][message]" followed by CRLF; a
// level-0 message is filtered out.
TEST_F(AmfLoader, RuntimeWarningsReachTheDebugOutputThroughOurWriter) {
  {
    AMD::AMF amf(amftest::FakeRuntimePath());
    amftest::EmitTrace(L"AMFEncoderVCE", L"queue full", 1);
    amftest::EmitTrace(L"AMFEncoderVCE", L"detail", 0);  // below the warning level
    EXPECT_TRUE(log_.Contains("[AMF Runtime] [AMFEncoderVCE][queue full]\r\n"));
    EXPECT_FALSE(log_.Contains("detail"));
  }
  // Unloading unregisters the writer first.
  EXPECT_GE(IndexOfCall("trace.UnregisterWriter JLLogWriter"), 0);
}

TEST_F(AmfLoader, ProcessObjectLoadsOnceAndLooksAgainWhenNothingWasThere) {
  testsupport::TempDir dir;
  const std::string path = dir.File("libamfrt64.so.1");
  // Nothing exists at the path yet: the object is unavailable, but Instance still returns one for
  // the path.
  AMD::AMF::Initialize(path);
  EXPECT_FALSE(AMD::AMF::IsAvailable(path));
  ASSERT_NE(AMD::AMF::Instance(path), nullptr);

  std::filesystem::copy_file(amftest::FakeRuntimePath(), path);
  // Initialize at the same path tries again after an earlier load found nothing.
  AMD::AMF::Initialize(path);
  EXPECT_TRUE(AMD::AMF::IsAvailable(path));

  // A run time that loaded is neither loaded nor set up again.
  log_.Clear();
  AMD::AMF::Initialize(path);
  // After a successful load, Initialize logs nothing at all.
  EXPECT_TRUE(log_.Lines().empty());
  // Instances are kept per path; a path never initialised has none.
  EXPECT_EQ(AMD::AMF::Instance("/elsewhere/libamfrt64.so.1"), nullptr);
}

}  // namespace
