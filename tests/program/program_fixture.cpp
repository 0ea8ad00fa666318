#include "program_fixture.h"

#include <sys/stat.h>

#include <cstdlib>

#include "wait_for.h"

namespace programtest {

bool DrivenProgram::StartProgram() {
  for (const char* folder : {"config", "cache", "runtime"}) mkdir(home_.File(folder).c_str(), 0700);
  setenv("XDG_CONFIG_HOME", home_.File("config").c_str(), 1);
  setenv("XDG_CACHE_HOME", home_.File("cache").c_str(), 1);
  // The single-instance lock lives here: another copy of the program on the
  // machine must not keep this one from starting.
  setenv("XDG_RUNTIME_DIR", home_.File("runtime").c_str(), 1);
  // The libraries' own lifetime allocations are not the program's leaks.
  setenv("LSAN_OPTIONS", "suppressions=" TOVANA_LSAN_SUPPRESSIONS, 1);
  display_ = std::make_unique<testsupport::XvfbDisplay>(1280, 800);
  if (!display_->ok()) {
    ADD_FAILURE() << "no Xvfb";
    return false;
  }
  if (!driver_.Start(home_.File("program.log"))) {
    ADD_FAILURE() << "WebKitWebDriver did not start";
    return false;
  }
  const char* build = std::getenv("TOVANA_BINARY_DIR");
  std::string error;
  if (!driver_.NewSession(std::string(build ? build : ".") + "/Tovana", {"--automation"}, &error)) {
    ADD_FAILURE() << "no session: " << error << "\n" << Log();
    return false;
  }
  return true;
}

bool DrivenProgram::WaitShown(const std::string& css) {
  const bool shown = testsupport::WaitFor([&] {
    Json::Value args(Json::arrayValue);
    args.append(css);
    Json::Value value = driver_.Execute(
        "var e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;", args);
    return value.isBool() && value.asBool();
  });
  if (!shown) ADD_FAILURE() << css << " never shown";
  return shown;
}

}  // namespace programtest
