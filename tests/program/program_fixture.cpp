/*
 * Starts WebKitWebDriver and, through it, the program under test, then gives tests ways to query
 * the page. StartProgram has the driver launch the program as its child. StartProgramAttached
 * starts the program itself with its inspector open and attaches a separate driver to it. Each
 * start step, when it fails, adds a gtest failure with the log and returns false. Once a session
 * exists, WaitShown, Shows and Message run scripts on the page through driver_, and the first two
 * poll until their script returns true.
 */
#include "program_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "private_network.h"
#include "silent_name_server.h"
#include "wait_for.h"

namespace programtest {

namespace {

// The program of that name on PATH, "" when there is none.
std::string OnPath(const std::string& name) {
  // An unset PATH falls back to "/usr/bin:/bin"; the first executable match wins.
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty entry means the current folder: "/usr/bin::/bin" checks "/usr/bin/name", "./name",
    // "/bin/name".
    const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

}  // namespace

bool InPrivateNetwork() { return testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback); }

bool InPrivateNetworkWithSilentNames() {
  return testsupport::InPrivateNetwork(
      std::string(testsupport::kBroadcastOnLoopback) + " && " + testsupport::kSilentNameServerSetup, true);
}

bool DrivenProgram::StartProgram(int width, int height, const std::vector<std::string>& env, bool dummy_driver) {
  testsupport::ProgramInNetns::Options options;
  options.program = OnPath("WebKitWebDriver");
  if (options.program.empty()) {
    ADD_FAILURE() << "WebKitWebDriver is not installed";
    return false;
  }
  const int port = testsupport::FreeTcpPort();
  options.args = {"--port=" + std::to_string(port)};
  options.width = width;
  options.height = height;
  options.env = env;
  options.dummy_driver = dummy_driver;
  // Connect is tried only after Start succeeded, since || stops at the first failure.
  if (!program_.Start(options) || !driver_.Connect(port)) {
    ADD_FAILURE() << "WebKitWebDriver did not start\n" << Log();
    return false;
  }
  // When TOVANA_BINARY_DIR is unset, the program is looked for as "./Tovana", relative to the
  // working folder.
  const char* build = std::getenv("TOVANA_BINARY_DIR");
  std::string error;
  if (!driver_.NewSession(std::string(build ? build : ".") + "/Tovana", {"--automation"}, &error)) {
    ADD_FAILURE() << "no session: " << error << "\n" << Log();
    return false;
  }
  return true;
}

bool DrivenProgram::StartProgramAttached(testsupport::ProgramInNetns::Options options) {
  // The program's remote inspector, which the driver attaches to.
  const int inspector = testsupport::FreeTcpPort();
  options.args.push_back("--automation");
  // The same inspector port goes to the driver as its --target below.
  options.env.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(inspector));
  if (!program_.Start(options)) {
    ADD_FAILURE() << "the program did not start\n" << Log();
    return false;
  }
  const std::string driver = OnPath("WebKitWebDriver");
  if (driver.empty()) {
    ADD_FAILURE() << "WebKitWebDriver is not installed";
    return false;
  }
  const int port = testsupport::FreeTcpPort();
  // The shell writes READY before exec, so Start's wait ends once the shell runs; the driver path
  // comes in as $0, which keeps it one word.
  if (!attached_driver_.Start({"sh", "-c",
                               "echo READY; exec \"$0\" --port=" + std::to_string(port) +
                                   " --target=127.0.0.1:" + std::to_string(inspector),
                               driver},
                              "READY") ||
      !driver_.Connect(port)) {
    ADD_FAILURE() << "WebKitWebDriver did not start\n" << Log();
    return false;
  }
  // The program's inspector listens once its browser layer is up.
  std::string error;
  // The session is retried for up to 120 s; error holds the last attempt's reason. The path is
  // empty because the program is already running.
  if (!testsupport::WaitFor([&] { return driver_.NewSession("", {}, &error); }, std::chrono::seconds(120))) {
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
    // A result that is not a boolean counts as not shown, and polling goes on.
    return value.isBool() && value.asBool();
  });
  if (!shown) ADD_FAILURE() << css << " never shown";
  return shown;
}

bool DrivenProgram::Shows(const std::string& expression) {
  return testsupport::WaitFor([&] { return driver_.Execute("return !!(" + expression + ");").asBool(); },
                              std::chrono::seconds(90));
}

std::string DrivenProgram::Message() {
  return driver_
      .Execute(
          "var d = document.getElementById('messageDialog');"
          "return d.hidden ? '' : document.getElementById('messageText').textContent;")
      .asString();
}

}  // namespace programtest
