#pragma once
// A list of listener pointers shared between threads: registration on one
// thread, notification on another. Notifications walk a copy, so a listener
// may register or remove listeners while it is being called.
#include <algorithm>
#include <mutex>
#include <vector>

template <class Listener>
class ListenerList {
 public:
  void Add(Listener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.push_back(listener);
  }
  // Removes every entry equal to the pointer.
  void Remove(Listener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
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
  // Calls f(listener) on each entry of a snapshot.
  template <class F>
  void ForEach(F f) const {
    for (auto* l : Snapshot()) f(l);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Listener*> listeners_;
};

// Appends unless the same pointer is already listed.
template <class Listener>
void AddUniqueListener(ListenerList<Listener>& list, Listener* listener) {
  auto current = list.Snapshot();
  if (std::find(current.begin(), current.end(), listener) == current.end()) list.Add(listener);
}
