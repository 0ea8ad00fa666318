#pragma once
// The session hub's worker: one thread that runs, one at a time and in the
// order they were handed over, every hub and screen-share call that may wait
// on a receiver (its requests, the legacy link's connect, the push link's
// join), so that the thread that hands them over (the UI thread, above all)
// never waits on the network, and no two of them ever reach receivers at
// once: the next connect starts only once the last Disconnect has ended.
//
// The thread starts with the first call; a call handed over from the worker
// itself runs at once, in line, as it would have on the caller's thread.
// Close drops what has not begun, lets the call under way and a last call
// finish within a grace time, then has the owner abort what still waits on
// the network, and joins.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class HubWorker {
 public:
  using Call = std::function<void()>;

  HubWorker() = default;
  // Closes without a last call and without grace.
  ~HubWorker();
  HubWorker(const HubWorker&) = delete;
  HubWorker& operator=(const HubWorker&) = delete;

  // Hands the call over (runs it at once on the worker itself); false, and
  // the call dropped, once Close has begun.
  bool Run(Call call);
  bool OnWorker() const;
  // Drops the calls not begun, runs `last` (when given) after the one under
  // way, waits up to `grace` for both, then calls `abort` (when given, on
  // this thread) so that what still waits on the network ends, and joins.
  // Later calls are refused. Only the first Close does anything.
  void Close(Call last, std::chrono::milliseconds grace, const Call& abort);

 private:
  void Loop();
  // Starts the thread unless it runs.
  void StartLocked();

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<Call> m_calls;    // under m_lock
  bool m_busy = false;         // under m_lock: a call is under way
  bool m_closing = false;      // under m_lock
  bool m_ending = false;       // under m_lock: the loop ends once idle
  std::thread m_thread;        // started under m_lock
  std::thread::id m_threadId;  // under m_lock: the running worker's
};
