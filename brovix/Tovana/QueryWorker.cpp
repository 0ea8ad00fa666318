/*
 * Runs posted jobs in order on one thread that starts lazily, and sends their results to the UI
 * thread. Those UI tasks hold the shared Gate, so they may outlive the worker and still find it
 * closed. Stop closes the gate, cancels transfers, drops queued jobs and joins the thread.
 */
#include "brovix/Tovana/QueryWorker.h"

#include "cef/cef_task.h"

namespace tovana {

QueryWorker::QueryWorker() : gate_(std::make_shared<Gate>()) {}

QueryWorker::~QueryWorker() { Stop(); }

bool QueryWorker::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_) return false;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread(&QueryWorker::Run, this);
  wake_.notify_one();
  return true;
}

void QueryWorker::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
    // Stopping ends the loop even with jobs left; Stop has already taken them.
    if (stopped_) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked while the job runs, so Post and Stop are not blocked by it.
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes here, not under the lock
    lock.lock();
  }
}

void QueryWorker::OnUi(std::function<void()> task) {
  // Without a UI thread (the layer has shut down) nobody is left to tell.
  CefPostTask(TID_UI, CefCreateClosureTask([gate = gate_, task = std::move(task)] {
                // Running under the gate's lock is what makes Stop wait for a running task.
                std::lock_guard<std::recursive_mutex> lock(gate->mutex);
                if (gate->open) task();
              }));
}

void QueryWorker::Succeed(Callback callback, const std::string& response) {
  OnUi([callback, response] { callback->Success(response); });
}

void QueryWorker::Fail(Callback callback, int code, const std::string& message) {
  OnUi([callback, code, message] { callback->Failure(code, message); });
}

void QueryWorker::Stop() {
  {
    // Closed first, so tasks already queued for the UI thread find it shut.
    std::lock_guard<std::recursive_mutex> lock(gate_->mutex);
    gate_->open = false;
  }
  // Cancelled before the join, so a running job's transfer ends instead of holding the join.
  cancel_.Cancel();
  std::thread thread;
  std::deque<std::function<void()>> dropped;  // what they hold goes outside the lock
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
    thread.swap(thread_);
  }
  wake_.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace tovana
