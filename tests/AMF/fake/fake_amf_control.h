#pragma once
// The scripted AMF run time the AMF suite loads by absolute path: what its
// calls answer (FakeAmfScript) and what it saw (FakeAmfRecord). The suite
// reaches both through the library's FakeAmf_* exports.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "AMF/amf_runtime.h"

struct FakeAmfScript {
  amf::Result queryVersionResult = amf::kOk;
  uint64_t version = amf::MakeVersion(1, 4, 9, 0);
  amf::Result initResult = amf::kOk;
  amf::Result getTraceResult = amf::kOk;
  amf::Result getDebugResult = amf::kOk;
  amf::Result createContextResult = amf::kOk;
  amf::Result createComponentResult = amf::kOk;
  amf::Result capsResult = amf::kOk;
  std::string failingProperty;  // SetProperty of this name fails
  amf::Result componentInitResult = amf::kOk;
  std::vector<uint8_t> extraData = {0, 0, 0, 1, 0x67, 0x4d, 0, 0x28, 0, 0, 0, 1, 0x68, 0xee};
  amf::Result allocSurfaceResult = amf::kOk;
  amf::Result submitResult = amf::kOk;
  std::deque<amf::Result> queryResults;  // QueryOutput's answers in turn; kOk once empty
  bool produceOutput = true;             // a kOk QueryOutput hands out a picture
  enum TypeKind { kTypeInt, kTypeEmpty, kTypeMissing } outputTypeKind = kTypeInt;
  int64_t outputType = 0;
  std::vector<uint8_t> outputBytes = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
};

struct FakeAmfRecord {
  std::vector<std::string> calls;                 // one line per call, in order
  std::vector<std::vector<uint8_t>> lastSurface;  // rows of each plane of the last submitted surface, packed
  int liveObjects = 0;                            // counted objects not yet released
};

extern "C" {
typedef FakeAmfScript* (*FakeAmfScriptFn)();
typedef FakeAmfRecord* (*FakeAmfRecordFn)();
typedef void (*FakeAmfResetFn)();
// Passes a trace line to every enabled writer whose level it reaches.
typedef void (*FakeAmfTraceFn)(const wchar_t* scope, const wchar_t* message, int32_t level);
}
