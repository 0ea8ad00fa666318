// The loop of the "multi-threaded-message-loop" switch: tasks posted before
// Run wait and run first in their order, tasks run on the main thread, Quit
// from another thread ends Run with 0 after what was posted before it, and
// tasks posted once Run has returned are released unrun with the loop.
#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brovix/browser/main_message_loop.h"

namespace {

using client::MainMessageLoop;
using client::MainMessageLoopMultithreadedGtk;

class Log {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A task that notes its run, and its release without a run.
class NoteTask : public CefTask {
 public:
  NoteTask(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~NoteTask() override {
    if (!ran_) log_->Add("released " + name_);
  }
  void Execute() override {
    ran_ = true;
    log_->Add(name_);
  }

 private:
  Log* const log_;
  const std::string name_;
  bool ran_ = false;
};

TEST(MultithreadedLoop, TasksBeforeRunWaitAndQuitComesAfterEarlierTasks) {
  Log log;
  std::thread::id ran_on;
  {
    MainMessageLoopMultithreadedGtk loop;
    ASSERT_EQ(MainMessageLoop::Get(), &loop);
    EXPECT_TRUE(loop.RunsTasksOnCurrentThread());
    loop.PostTask(new NoteTask(&log, "before 1"));
    std::thread([&] {
      EXPECT_FALSE(loop.RunsTasksOnCurrentThread());
      loop.PostTask(new NoteTask(&log, "before 2 (other thread)"));
    }).join();
    loop.PostClosure([&] {
      ran_on = std::this_thread::get_id();
      log.Add("before 3");
      // From a worker thread while Run runs (and this task holds the main
      // thread): its tasks, then Quit, then one more task posted before the
      // quit request is seen.
      std::thread([&] {
        loop.PostTask(new NoteTask(&log, "during 1"));
        loop.PostTask(new NoteTask(&log, "during 2"));
        loop.Quit();
        loop.PostTask(new NoteTask(&log, "after quit was asked"));
      }).join();
    });
    EXPECT_TRUE(log.entries().empty()) << "a task ran before Run";

    EXPECT_EQ(loop.Run(), 0);
    EXPECT_EQ(ran_on, std::this_thread::get_id()) << "tasks run on the main thread";
    const std::vector<std::string> ran = log.entries();
    const std::vector<std::string> expected = {"before 1", "before 2 (other thread)", "before 3", "during 1",
                                               "during 2", "after quit was asked"};
    EXPECT_EQ(ran, expected);

    loop.PostTask(new NoteTask(&log, "after Run"));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(log.entries().size(), expected.size()) << "a task posted after Run ran without a Run";
  }
  EXPECT_EQ(log.entries().back(), "released after Run") << "the loop releases what it still holds";
  EXPECT_EQ(MainMessageLoop::Get(), nullptr);
}

TEST(MultithreadedLoop, RunsAgainAfterAQuitAndKeepsTheModelessDialog) {
  Log log;
  MainMessageLoopMultithreadedGtk loop;
  loop.Quit();
  EXPECT_EQ(loop.Run(), 0) << "a Quit posted before Run ends it at once";
  loop.PostTask(new NoteTask(&log, "second run"));
  loop.Quit();
  EXPECT_EQ(loop.Run(), 0);
  EXPECT_EQ(log.entries(), std::vector<std::string>{"second run"});

  EXPECT_EQ(loop.current_modeless_dialog(), nullptr);
  GtkWidget* dialog = reinterpret_cast<GtkWidget*>(&log);  // a handle only, never shown
  loop.SetCurrentModelessDialog(dialog);
  EXPECT_EQ(loop.current_modeless_dialog(), dialog);
  loop.SetCurrentModelessDialog(nullptr);
  EXPECT_EQ(loop.current_modeless_dialog(), nullptr);
}

}  // namespace
