#pragma once
// Threads an object starts for jobs of their own and joins before it goes:
// each thread runs one job; those whose job has ended are joined as new ones
// start, the others by JoinAll (or the destructor). The owner makes its jobs
// end soon when it goes (a stop flag, a cancelled transfer): JoinAll waits
// for them. Never call JoinAll from one of the group's own threads.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  void Start(std::function<void()> job) {
    std::vector<Worker> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done) {
          ended.push_back(std::move(*it));
          it = workers_.erase(it);
        } else {
          ++it;
        }
      }
      auto done = std::make_shared<std::atomic<bool>>(false);
      workers_.push_back({std::thread([job = std::move(job), done] {
                            job();
                            *done = true;
                          }),
                          done});
    }
    for (Worker& worker : ended) worker.thread.join();
  }

  void JoinAll() {
    std::vector<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set when its job has returned
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;  // under mutex_
};
