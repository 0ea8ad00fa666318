// The topology switch with a scripted topology and waits that only count,
// then once on a private Xorg with the dummy driver.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/DisplaySettingManager.h"
#include "capture/IDisplaySwitchListener.h"
#include "capture_test_support.h"
#include "test_support.h"
#include "wait_for.h"
#include "xorg_dummy_display.h"

namespace {

using namespace std::chrono_literals;

// What the switch did, in order: "apply 4", "current", "extension?",
// "sleep 1000", "done 1", "error 6 Switch to extension fail".
class Journal {
 public:
  // Notifies under the same mutex that WaitFor waits on, so a waiter on another thread sees the
  // entry as soon as it is added.
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  size_t Count(const std::string& entry) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
  }
  // The predicate form also finds entries added before the wait began, and it rides out spurious
  // wakeups. It returns false only when the timeout passes without a match.
  bool WaitFor(const std::string& entry, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return std::find(entries_.begin(), entries_.end(), entry) != entries_.end(); });
  }

 private:
  // Mutable so that the const readers can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Apply answers from a script (0 once the script runs out); Current from
// another (the last value repeats).
class ScriptedTopology : public platform::DisplayTopologySwitch {
 public:
  ScriptedTopology(Journal* journal, std::deque<int> applyResults, std::deque<DisplayTopology> current)
      : journal_(journal), applyResults_(std::move(applyResults)), current_(std::move(current)) {}
  // The entry is journalled before the lock. The script must hold at least one topology, since
  // front() is read without a check. Once one value is left it is returned on every call.
  DisplayTopology Current() override {
    journal_->Add("current");
    std::lock_guard<std::mutex> lock(mutex_);
    DisplayTopology now = current_.front();
    if (current_.size() > 1) current_.pop_front();
    return now;
  }
  // Journals the topology as a number: the cases show 1 for internal, 2 for clone, 4 for extend
  // and 8 for external. A non-zero result makes the manager try again.
  int Apply(DisplayTopology topology) override {
    journal_->Add("apply " + std::to_string(static_cast<int>(topology)));
    std::lock_guard<std::mutex> lock(mutex_);
    if (applyResults_.empty()) return 0;
    int result = applyResults_.front();
    applyResults_.pop_front();
    return result;
  }

 private:
  Journal* journal_;
  std::mutex mutex_;
  std::deque<int> applyResults_;
  std::deque<DisplayTopology> current_;
};

class JournalListener : public IDisplaySwitchListener {
 public:
  explicit JournalListener(Journal* journal) : journal_(journal) {}
  // Turns the manager's two callbacks into journal entries, so one ordered list records both the
  // topology calls and the reports.
  void OnSwitchDisplayDone(bool done) override { journal_->Add(std::string("done ") + (done ? "1" : "0")); }
  void OnSwitchDisplayError(int code, const std::string& text) override {
    journal_->Add("error " + std::to_string(code) + " " + text);
  }

 private:
  Journal* journal_;
};

struct Script {
  std::deque<int> applyResults;
  std::deque<DisplayTopology> current = {DisplayTopology::kInternal};
  // The check at which the extension display first counts as found, counting from 1. For example,
  // 3 means the first two checks fail and the third succeeds.
  int extensionFoundAtCheck = 0;  // 0: never
};

DisplaySettingManager::Dependencies Scripted(Journal* journal, const Script& script) {
  DisplaySettingManager::Dependencies deps;
  deps.topology = std::make_unique<ScriptedTopology>(journal, script.applyResults, script.current);
  // Shared, so every copy of the lambda advances the same counter.
  auto checks = std::make_shared<int>(0);
  const int foundAt = script.extensionFoundAtCheck;
  deps.extensionDisplayFound = [journal, checks, foundAt] {
    journal->Add("extension?");
    // With foundAt 0 the && short-circuits, the counter never moves and every check answers false.
    return foundAt > 0 && ++*checks >= foundAt;
  };
  // Journals the requested wait instead of sleeping, so the scripted switches run at once and
  // their waits can be checked by length.
  deps.sleep = [journal](std::chrono::milliseconds d) { journal->Add("sleep " + std::to_string(d.count())); };
  return deps;
}

std::vector<std::string> Repeat(int times, const std::vector<std::string>& block) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the listener records when the manager reports error 6.
const std::string kFailed = "error 6 Switch to extension fail";

// Each attempt applies and then waits 1000 ms. A non-zero result retries, up to five attempts.
// After a successful apply, up to 20 checks follow, with 500 ms between them. Extend is checked by
// the extension display instead of Current. When every attempt fails, only the error is reported.
// When the checks run out, "done 0" comes before the error.
TEST(DisplaySettingManager, AttemptsChecksAndReports) {
  const struct {
    const char* what;
    DisplayTopology asked;
    Script script;
    bool result;
    std::vector<std::string> journal;
  } cases[] = {
      {"clone appears at once",
       DisplayTopology::kClone,
       {{}, {DisplayTopology::kClone}, 0},
       true,
       {"apply 2", "sleep 1000", "current", "done 1"}},
      {"every attempt fails: no completion, only the error",
       DisplayTopology::kExtend,
       {{5, 5, 5, 5, 5}, {DisplayTopology::kInternal}, 1},
       false,
       Join({Repeat(5, {"apply 4", "sleep 1000"}), {kFailed}})},
      {"third attempt applies, the topology never appears",
       DisplayTopology::kExternal,
       {{3, 3}, {DisplayTopology::kInternal}, 0},
       false,
       Join({Repeat(3, {"apply 8", "sleep 1000"}), Repeat(20, {"current", "sleep 500"}), {"done 0", kFailed}})},
      {"extend is checked by the extension display",
       DisplayTopology::kExtend,
       {{}, {DisplayTopology::kExtend}, 3},
       true,
       Join({{"apply 4", "sleep 1000"}, Repeat(2, {"extension?", "sleep 500"}), {"extension?", "done 1"}})},
      {"an unknown topology asks for the built-in display and never verifies",
       DisplayTopology::kUnknown,
       {{}, {DisplayTopology::kInternal}, 0},
       false,
       Join({{"apply 1", "sleep 1000"}, Repeat(20, {"current", "sleep 500"}), {"done 0", kFailed}})},
      {"an unreadable topology keeps the checks going",
       DisplayTopology::kInternal,
       {{}, {DisplayTopology::kUnknown, DisplayTopology::kUnknown, DisplayTopology::kInternal}, 0},
       true,
       Join({{"apply 1", "sleep 1000"}, Repeat(2, {"current", "sleep 500"}), {"current", "done 1"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Journal journal;
    JournalListener listener(&journal);
    testsupport::LogCapture log;
    DisplaySettingManager manager(Scripted(&journal, c.script));
    EXPECT_EQ(manager.StartDisplayChange(c.asked, &listener), c.result);
    EXPECT_EQ(journal.Entries(), c.journal);
    // Each 500 ms wait should come with one "still failed" info line, so the log and the journal
    // must count the same.
    size_t stillFailed = 0;
    for (const auto& line : log.Lines()) {
      if (line.find("[JL_INFO]Display switch still failed - [DisplaySettingManager::StartDisplayChange]") == 0) {
        ++stillFailed;
      }
    }
    EXPECT_EQ(stillFailed, journal.Count("sleep 500"));
  }
}

// With no listener the full sequence still runs (all 20 checks), but nothing reports done or
// error.
TEST(DisplaySettingManager, WithoutAListenerNobodyIsTold) {
  Journal journal;
  DisplaySettingManager manager(Scripted(&journal, {{}, {DisplayTopology::kInternal}, 0}));
  EXPECT_FALSE(manager.StartDisplayChange(DisplayTopology::kClone, nullptr));
  EXPECT_EQ(journal.Count("done 0"), 0u);
  EXPECT_EQ(journal.Count(kFailed), 0u);
  EXPECT_EQ(journal.Count("current"), 20u);
}

TEST(DisplaySettingManager, SwitchesRunOnTheirOwnThreadsAndBothReport) {
  Journal journal;
  JournalListener first(&journal);
  Journal otherJournal;
  JournalListener second(&otherJournal);
  DisplaySettingManager manager(Scripted(&journal, {{}, {DisplayTopology::kClone}, 0}));
  // Reads Current once, and the script answers kClone.
  manager.RecordInitialTopology();
  EXPECT_EQ(manager.GetInitialTopology(), DisplayTopology::kClone);
  // SwitchDisplay returns at once and runs the switch on its own thread. The WaitFor calls below
  // wait for each listener's own "done 1", and a null listener is accepted as well.
  EXPECT_TRUE(manager.SwitchDisplay(DisplayTopology::kClone, &first));
  EXPECT_TRUE(manager.SwitchDisplay(DisplayTopology::kClone, &second));
  EXPECT_TRUE(manager.SwitchDisplay(DisplayTopology::kClone, nullptr));
  EXPECT_TRUE(journal.WaitFor("done 1", testsupport::kEventLimit));
  EXPECT_TRUE(otherJournal.WaitFor("done 1", testsupport::kEventLimit));
}

TEST(DisplaySettingManager, EndingTheManagerStopsASwitchInItsWait) {
  Journal journal;
  JournalListener listener(&journal);
  DisplaySettingManager::Dependencies deps = Scripted(&journal, {{1, 1, 1, 1, 1}, {DisplayTopology::kInternal}, 0});
  // With no sleep set, the manager waits for real. Five failing attempts of 1000 ms each take
  // about five seconds, so ending the manager cuts the switch short.
  deps.sleep = nullptr;  // real waits: five seconds of attempts
  {
    DisplaySettingManager manager(std::move(deps));
    manager.SwitchDisplay(DisplayTopology::kExtend, &listener);
    // The first attempt must have started before the scope ends the manager.
    ASSERT_TRUE(journal.WaitFor("apply 4", 30s));
  }
  // A switch that waited out its attempts would have made all of them and
  // reported the failure before the manager could end.
  EXPECT_LT(journal.Count("apply 4"), static_cast<size_t>(DisplaySettingManager::kAttempts));
  EXPECT_EQ(journal.Count(kFailed), 0u);
}

TEST(DisplaySettingManager, NoSwitchStartsOnceStopped) {
  Journal journal;
  JournalListener listener(&journal);
  DisplaySettingManager manager(Scripted(&journal, {{}, {DisplayTopology::kInternal}, 0}));
  // After Stop, SwitchDisplay refuses at once and touches neither the topology nor the listener.
  manager.Stop();
  EXPECT_FALSE(manager.SwitchDisplay(DisplayTopology::kExtend, &listener));
  EXPECT_TRUE(journal.Entries().empty());
}

TEST(DisplaySettingManager, SwitchesTheDummyServer) {
  if (!testsupport::XorgDummyDisplay::Available()) GTEST_SKIP() << "Xorg with the dummy driver needs root";
  testsupport::XorgDummyDisplay xorg;
  ASSERT_TRUE(xorg.ok());
  DisplaySettingManager manager;
  manager.RecordInitialTopology();
  EXPECT_EQ(manager.GetInitialTopology(), DisplayTopology::kInternal);
  // Gives the second dummy output a mode, so it can take part in the extend, clone and external
  // topologies.
  ASSERT_TRUE(capturetest::AddModeToOutput("DUMMY1", 1024, 768));

  Journal journal;
  JournalListener listener(&journal);
  for (DisplayTopology t :
       {DisplayTopology::kExtend, DisplayTopology::kClone, DisplayTopology::kExternal, DisplayTopology::kInternal}) {
    SCOPED_TRACE(static_cast<int>(t));
    EXPECT_TRUE(manager.StartDisplayChange(t, &listener));
    EXPECT_EQ(manager.GetDisplayTopology(), t);
  }
  EXPECT_EQ(journal.Count("done 1"), 4u);
  // Four entries and four "done 1": no error was reported between the switches.
  EXPECT_EQ(journal.Entries().size(), 4u);
  EXPECT_EQ(manager.GetInitialTopology(), DisplayTopology::kInternal);
}

}  // namespace
