/*
 * Events are kept under one mutex. `Add` wakes `WaitFor` through the condition variable, and the
 * other calls read or clear the same list.
 */
#include "event_log.h"

#include <algorithm>

namespace testsupport {

void EventLog::Add(const std::string& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  // The notification comes after the lock is released, so woken waiters do not block on it again.
  changed_.notify_all();
}

bool EventLog::WaitFor(const std::string& text, std::chrono::milliseconds timeout, bool prefix) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is checked before any waiting, so an event already present returns true at once.
  // The wait returns false only at the timeout.
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(events_.begin(), events_.end(),
                       [&](const std::string& e) { return prefix ? e.rfind(text, 0) == 0 : e == text; });
  });
}

size_t EventLog::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only exact matches count; no prefix form exists here.
  return static_cast<size_t>(std::count(events_.begin(), events_.end(), text));
}

std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::string EventLog::Joined() const {
  std::string out;
  for (const auto& e : Events()) out += e + "; ";
  return out;
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
}

}  // namespace testsupport
