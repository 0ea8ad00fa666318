#pragma once
// A team of threads that stays with a codec context between pictures: each
// call hands out numbered items one at a time to the calling thread and the
// team, and returns when every item is done. Starting and joining threads for
// every picture cost more than a whole picture; a thread the system leaves
// waiting holds up no more than the item it took.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace pixolt {

class WorkTeam {
 public:
  // Does item `item`; `worker` is 0 for the calling thread, 1 … for the team.
  using Work = std::function<void(int32_t item, int32_t worker)>;

  WorkTeam() = default;
  ~WorkTeam() { Stop(); }
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;

  // Items 0 … count - 1 on the calling thread and up to workers - 1 team
  // threads. A team larger than asked for is made again; threads that cannot
  // be started are tried again at the next call, and their items go to the
  // threads that run.
  void Run(int32_t workers, int32_t count, const Work& work) {
    if (static_cast<int32_t>(threads_.size()) > workers - 1) Stop();
    while (static_cast<int32_t>(threads_.size()) < workers - 1) {
      const int32_t worker = static_cast<int32_t>(threads_.size()) + 1;
      try {
        threads_.emplace_back([this, worker] { Serve(worker); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    uint32_t generation;
    {
      std::lock_guard<std::mutex> lock(lock_);
      generation = ++generation_;
      work_ = &work;
      count_ = count;
      done_.store(0, std::memory_order_relaxed);
      next_.store(static_cast<uint64_t>(generation) << 32, std::memory_order_relaxed);
    }
    wake_.notify_all();
    Take(generation, count, work, 0);
    std::unique_lock<std::mutex> lock(lock_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == count; });
  }

  // Stops and joins the team's threads.
  void Stop() {
    if (threads_.empty()) return;
    {
      std::lock_guard<std::mutex> lock(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    stopping_ = false;
  }

 private:
  void Serve(int32_t worker) {
    uint32_t seen = 0;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      // Used only for an item taken in this generation, that is while the
      // call that handed it out still waits for it.
      const Work* work = work_;
      const int32_t count = count_;
      lock.unlock();
      Take(seen, count, *work, worker);
      lock.lock();
    }
  }

  // Items are numbered generation << 32 | item: a thread that wakes after its
  // call is over finds another generation and takes nothing.
  void Take(uint32_t generation, int32_t count, const Work& work, int32_t worker) {
    for (;;) {
      uint64_t v = next_.load(std::memory_order_relaxed);
      do {
        if ((v >> 32) != generation || static_cast<int64_t>(v & 0xFFFFFFFFu) >= count) return;
      } while (!next_.compare_exchange_weak(v, v + 1, std::memory_order_relaxed));
      work(static_cast<int32_t>(v & 0xFFFFFFFFu), worker);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        { std::lock_guard<std::mutex> lock(lock_); }  // the caller is waiting or has not yet looked
        finished_.notify_one();
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_;      // a new call, or stop
  std::condition_variable finished_;  // the call's last item is done
  bool stopping_ = false;             // under lock_
  uint32_t generation_ = 0;           // under lock_
  const Work* work_ = nullptr;        // under lock_
  int32_t count_ = 0;                 // under lock_
  std::atomic<uint64_t> next_{0};
  std::atomic<int32_t> done_{0};
};

}  // namespace pixolt
