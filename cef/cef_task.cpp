#include "cef/cef_task.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cef/cef_trace.h"

namespace {

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(std::function<void()> closure) : closure_(std::move(closure)) {}
  // The closure ends here, on the thread that ran it, whoever lets the task
  // go last: a post to the UI thread still holds its task when the UI
  // thread has run it, and what the closure holds (a browser, a callback)
  // must not end on the posting thread.
  void Execute() override {
    std::function<void()> closure = std::move(closure_);
    closure_ = nullptr;
    if (closure) closure();
  }

 private:
  std::function<void()> closure_;
};

// One worker thread with a queue; delayed tasks are not needed off the UI
// thread, so a delay there is served by sleeping on the queue's condition.
class TaskThread {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return;
      running_ = false;
    }
    cv_.notify_all();
    thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
  }
  bool Post(CefRefPtr<CefTask> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_) return false;
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }
  bool CurrentlyOn() const { return running_id_.load() == std::this_thread::get_id(); }

 private:
  void Loop() {
    running_id_ = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return !running_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping, and nothing left
      CefRefPtr<CefTask> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      {
        cef_internal::TraceScope trace(cef_internal::kTraceTasks, "Task");
        task->Execute();
      }
      task = nullptr;
      lock.lock();
    }
    running_id_ = std::thread::id();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<CefRefPtr<CefTask>> queue_;
  bool running_ = false;
  std::thread thread_;
  std::atomic<std::thread::id> running_id_{};
};

TaskThread io_thread;
TaskThread file_thread;
std::atomic<std::thread::id> ui_thread_id{};
std::atomic<bool> ui_thread_open{false};
// A post to the UI thread checks that the thread is open and attaches its
// task under this lock, and the thread closes under it only when no task
// handed over at once is left to run: a post that passed its check cannot
// attach after the last drain, where its task would never run.
std::mutex ui_post_mutex;
int ui_tasks_waiting = 0;  // under ui_post_mutex: tasks without a delay not yet run
std::atomic<int> off_ui_thread_calls{0};

gboolean RunUiTask(gpointer data) {
  cef_internal::TraceScope trace(cef_internal::kTraceTasks, "Task");
  static_cast<CefTask*>(data)->Execute();
  return G_SOURCE_REMOVE;
}

gboolean RunWaitingUiTask(gpointer data) {
  {
    std::lock_guard<std::mutex> lock(ui_post_mutex);
    --ui_tasks_waiting;
  }
  return RunUiTask(data);
}

void ReleaseUiTask(gpointer data) { static_cast<CefTask*>(data)->Release(); }

// Runs what the UI thread was handed until nothing handed over at once is
// left, then closes it to posts (on the UI thread).
void DrainAndCloseUiThread() {
  if (!ui_thread_open) return;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::lock_guard<std::mutex> lock(ui_post_mutex);
    if (ui_tasks_waiting == 0) {
      ui_thread_open = false;
      ui_thread_id = std::thread::id();
      return;
    }
  }
}

}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure) { return new ClosureTask(std::move(closure)); }

bool CefPostDelayedTask(CefThreadId thread, CefRefPtr<CefTask> task, long long delay_ms) {
  if (!task) return false;
  switch (thread) {
    case TID_UI: {
      {
        std::lock_guard<std::mutex> lock(ui_post_mutex);
        if (!ui_thread_open) return false;
        if (cef_internal::AfterUiPostCheck) cef_internal::AfterUiPostCheck();
        task->AddRef();  // released by the source when it is destroyed
        GSource* source = delay_ms > 0 ? g_timeout_source_new(static_cast<guint>(delay_ms)) : g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, delay_ms > 0 ? RunUiTask : RunWaitingUiTask, task.get(), ReleaseUiTask);
        if (delay_ms <= 0) ++ui_tasks_waiting;
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
      }
      // The UI thread may run the task from here on, while `task` still
      // holds it.
      if (cef_internal::AfterUiPostAttach) cef_internal::AfterUiPostAttach();
      return true;
    }
    case TID_IO:
      return io_thread.Post(std::move(task));
    case TID_FILE:
      return file_thread.Post(std::move(task));
  }
  return false;
}

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task) { return CefPostDelayedTask(thread, std::move(task), 0); }

void CefDeleteOnUiThread::Destroy() const {
  if (!CefCurrentlyOn(TID_UI) && CefPostTask(TID_UI, CefCreateClosureTask([this] { delete this; }))) return;
  delete this;
}

bool CefCurrentlyOn(CefThreadId thread) {
  switch (thread) {
    case TID_UI:
      return ui_thread_open && ui_thread_id.load() == std::this_thread::get_id();
    case TID_IO:
      return io_thread.CurrentlyOn();
    case TID_FILE:
      return file_thread.CurrentlyOn();
  }
  return false;
}

namespace cef_internal {

void StartTaskThreads() {
  ui_thread_id = std::this_thread::get_id();
  ui_thread_open = true;
  io_thread.Start();
  file_thread.Start();
}

void StopTaskThreads() {
  io_thread.Stop();
  file_thread.Stop();
  DrainAndCloseUiThread();
}

bool RequireUiThread(const char* method) {
  if (CefCurrentlyOn(TID_UI)) return true;
  ++off_ui_thread_calls;
  g_critical("%s was called off the UI thread; it does nothing there", method);
  return false;
}

int OffUiThreadCalls() { return off_ui_thread_calls.load(); }

}  // namespace cef_internal
