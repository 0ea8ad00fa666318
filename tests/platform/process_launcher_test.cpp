/*
 * Tests that SpawnLauncher runs a list of commands one after another and stops at the first one
 * that fails or cannot start. It also tests that RunAndWait gives a command's exit status.
 */
#include "platform/process_launcher.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using platform::CommandLine;

// started is false only when no first command could be launched; a later failure still counts as
// started. files lists the touch targets expected to exist.
TEST(SpawnLauncher, EachCommandRunsOnlyAfterThePreviousSucceeded) {
  const struct {
    const char* what;
    std::vector<CommandLine> commands;
    bool started;
    const char* files;  // which of a, b, c exist afterwards
  } kCases[] = {
      {"all succeed", {{"touch", "a"}, {"touch", "b"}, {"touch", "c"}}, true, "abc"},
      {"second fails", {{"touch", "a"}, {"false"}, {"touch", "c"}}, true, "a"},
      {"first fails", {{"sh", "-c", "exit 3"}, {"touch", "b"}}, true, ""},
      {"second cannot start", {{"touch", "a"}, {"/nonexistent/program"}, {"touch", "c"}}, true, "a"},
      {"first cannot start", {{"/nonexistent/program"}, {"touch", "b"}}, false, ""},
      {"no command", {}, false, ""},
      // An argument is never read by a shell.
      {"shell characters", {{"touch", "a; touch b"}, {"touch", "$(touch c)"}}, true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir work;
    std::vector<CommandLine> commands = c.commands;
    for (CommandLine& command : commands) {
      // Only touch arguments are moved into the case's own directory, so a text like "a; touch b"
      // becomes one literal file name.
      for (size_t i = 1; i < command.size(); ++i) {
        if (command[0] == "touch") command[i] = work.File(command[i]);
      }
    }
    platform::SpawnLauncher launcher;
    EXPECT_EQ(launcher.StartSequence(commands), c.started);
    // The files are checked only after WaitIdle.
    launcher.WaitIdle();
    std::string present;
    for (const char* name : {"a", "b", "c"}) {
      if (access(work.File(name).c_str(), F_OK) == 0) present += name;
    }
    EXPECT_EQ(present, c.files);
  }
}

TEST(RunAndWait, GivesTheExitStatus) {
  EXPECT_EQ(platform::RunAndWait({"true"}), 0);
  EXPECT_EQ(platform::RunAndWait({"sh", "-c", "exit 7"}), 7);
  // A program that cannot start and an empty command both give -1.
  EXPECT_EQ(platform::RunAndWait({"/nonexistent/program"}), -1);
  EXPECT_EQ(platform::RunAndWait({}), -1);
}

}  // namespace
