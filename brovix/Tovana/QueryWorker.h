#pragma once
// The thread on which a page handler does the slow part of its cefQuery
// requests (requests to the cloud, the keyring), so that the UI thread never
// waits on them. Jobs run one at a time, in the order they were given; their
// transfers take cancel(); what they have to say to the page (the query's
// answer, a navigation) goes back to the UI thread, which alone touches
// browsers and frames.
//
// Stop (the owner's teardown) cancels the transfers under way, drops the
// jobs not yet begun and joins the thread; what a job left for the UI thread
// and has not run by then is dropped too: the page has gone. The thread
// starts with the first job.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "cef/cef_message_router.h"
#include "core/HttpCurl.h"

namespace tovana {

class QueryWorker {
 public:
  using Callback = CefRefPtr<CefMessageRouterBrowserSide::Callback>;

  QueryWorker();
  ~QueryWorker();
  QueryWorker(const QueryWorker&) = delete;
  QueryWorker& operator=(const QueryWorker&) = delete;

  // Runs `job` on the worker; false once stopped.
  bool Post(std::function<void()> job);
  // Runs `task` on the UI thread unless the worker has stopped by then. Any
  // thread.
  void OnUi(std::function<void()> task);
  // The query's answer, given on the UI thread.
  void Succeed(Callback callback, const std::string& response);
  void Fail(Callback callback, int code, const std::string& message);
  // Given to every transfer of the jobs.
  HttpCancel* cancel() { return &cancel_; }
  // See above. Never from a job.
  void Stop();

 private:
  // What the tasks left for the UI thread look at: whether they may still run.
  struct Gate {
    // Held while a task runs, so that Stop on another thread waits for it
    // (recursive: a task that ends its owner stops the worker inside it).
    std::recursive_mutex mutex;
    bool open = true;
  };

  void Run();

  HttpCancel cancel_;
  const std::shared_ptr<Gate> gate_;
  std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace tovana
