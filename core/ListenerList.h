#pragma once
// A list of listener pointers shared between threads: registration on one
// thread, notification on another. Notifications walk a copy, so a listener
// may register or remove listeners while it is being called.
//
// Removal is a barrier: once Remove returns, the listener is not being
// called on any other thread and will not be called again, so its owner may
// destroy it. (A listener removing itself from inside its own call does not
// wait for that call.) Hence a listener's call must never wait for a thread
// that may be removing it.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

template <class Listener>
class ListenerList {
 public:
  void Add(Listener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(listener);
  }
  // Removes every entry equal to the pointer, then waits until no other
  // thread is inside a call to it.
  void Remove(Listener* listener) {
    std::unique_lock<std::mutex> lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    const auto self = std::this_thread::get_id();
    idle_.wait(lock, [&] {
      return std::none_of(calling_.begin(), calling_.end(),
                          [&](const Call& c) { return c.second == listener && c.first != self; });
    });
  }
  // The non-null entries, in registration order.
  std::vector<Listener*> Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Listener*> out;
    for (auto* l : listeners_) {
      if (l != nullptr) out.push_back(l);
    }
    return out;
  }
  // Calls f(listener) on each entry of a snapshot that is still listed when
  // its turn comes.
  template <class F>
  void ForEach(F f) const {
    const auto self = std::this_thread::get_id();
    for (auto* l : Snapshot()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
        calling_.emplace_back(self, l);
      }
      struct EndCall {
        const ListenerList* list;
        std::thread::id thread;
        Listener* listener;
        ~EndCall() {
          std::lock_guard<std::mutex> lock(list->mutex_);
          auto& calls = list->calling_;
          calls.erase(std::find(calls.begin(), calls.end(), Call(thread, listener)));
          list->idle_.notify_all();
        }
      } end{this, self, l};
      f(l);
    }
  }

 private:
  using Call = std::pair<std::thread::id, Listener*>;
  mutable std::mutex mutex_;
  mutable std::condition_variable idle_;
  std::vector<Listener*> listeners_;
  // The calls under way, one entry per thread and listener being called.
  mutable std::vector<Call> calling_;
};

// Appends unless the same pointer is already listed.
template <class Listener>
void AddUniqueListener(ListenerList<Listener>& list, Listener* listener) {
  auto current = list.Snapshot();
  if (std::find(current.begin(), current.end(), listener) == current.end()) list.Add(listener);
}
