// The primitive thread count and the small thread team that the
// multi-threaded primitives split their rows over.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pixolt/primitives/primitives.h"

namespace pixolt {
namespace prim {

namespace {

std::atomic<int> g_threadCount{1};

// Workers are started on first need and kept; one caller at a time hands
// them a job, whose chunks are given out under the lock so a late worker can
// never take a chunk of the next job.
class Team {
 public:
  ~Team() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

  int Run(int count, int grain, void (*body)(void*, int, int, int), void* ctx) {
    if (grain < 1) grain = 1;
    const int units = count / grain + (count % grain != 0);
    const int chunks = std::min(ThreadCount(), units);
    if (chunks <= 1) {
      if (count > 0) body(ctx, 0, 0, count);
      return 1;
    }
    std::unique_lock<std::mutex> caller(run_, std::try_to_lock);
    if (!caller.owns_lock()) {
      body(ctx, 0, 0, count);
      return 1;
    }
    std::unique_lock<std::mutex> lk(m_);
    while (static_cast<int>(workers_.size()) < chunks - 1) workers_.emplace_back([this] { WorkerLoop(); });
    job_ = Job{body, ctx, count, (units / chunks) * grain, units % chunks, grain, chunks};
    next_ = 0;
    done_ = 0;
    ++generation_;
    const uint64_t gen = generation_;
    lk.unlock();
    wake_.notify_all();
    Work(gen);
    lk.lock();
    finished_.wait(lk, [&] { return done_ == job_.chunks; });
    return chunks;
  }

 private:
  struct Job {
    void (*body)(void*, int, int, int) = nullptr;
    void* ctx = nullptr;
    int count = 0;
    int base = 0;   // rows of a plain chunk
    int extra = 0;  // the first `extra` chunks take one more grain
    int grain = 1;
    int chunks = 0;
  };

  // Takes chunks of job `gen` until none is left.
  void Work(uint64_t gen) {
    std::unique_lock<std::mutex> lk(m_);
    while (generation_ == gen && next_ < job_.chunks) {
      const int c = next_++;
      const Job job = job_;
      lk.unlock();
      const int begin = c * job.base + std::min(c, job.extra) * job.grain;
      int end = begin + job.base + (c < job.extra ? job.grain : 0);
      if (c == job.chunks - 1 || end > job.count) end = job.count;
      if (begin < end) job.body(job.ctx, c, begin, end);
      lk.lock();
      if (++done_ == job.chunks) finished_.notify_all();
    }
  }

  void WorkerLoop() {
    uint64_t seen = 0;  // a worker may join a job already under way
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      wake_.wait(lk, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      lk.unlock();
      Work(seen);
      lk.lock();
    }
  }

  std::mutex run_;
  std::mutex m_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
  Job job_;
  uint64_t generation_ = 0;
  int next_ = 0;
  int done_ = 0;
  bool stop_ = false;
};

Team& TheTeam() {
  static Team team;
  return team;
}

}  // namespace

int ThreadCount() { return g_threadCount.load(std::memory_order_relaxed); }

int SetThreadCount(int count) {
  if (count <= 0) return kSizeErr;
  g_threadCount.store(count, std::memory_order_relaxed);
  return kOk;
}

int ParallelFor(int count, int grain, void (*body)(void* ctx, int chunk, int begin, int end), void* ctx) {
  return TheTeam().Run(count, grain, body, ctx);
}

}  // namespace prim
}  // namespace pixolt
