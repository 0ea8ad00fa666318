#include "session/HubWorker.h"

HubWorker::~HubWorker() {
  Close(nullptr, std::chrono::milliseconds(0), nullptr);
  // Closed from one of its own calls: the loop has ended or ends now.
  if (m_thread.joinable()) m_thread.join();
}

bool HubWorker::OnWorker() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_threadId == std::this_thread::get_id();
}

void HubWorker::StartLocked() {
  if (m_thread.joinable()) return;
  m_thread = std::thread([this] { Loop(); });
  m_threadId = m_thread.get_id();
}

bool HubWorker::Run(Call call) {
  if (!call) return false;
  if (OnWorker()) {
    call();
    return true;
  }
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_closing) return false;
  m_calls.push_back(std::move(call));
  StartLocked();
  m_wake.notify_one();
  return true;
}

void HubWorker::Loop() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_wake.wait(lock, [this] { return !m_calls.empty() || m_ending; });
    if (m_calls.empty()) break;
    Call call = std::move(m_calls.front());
    m_calls.pop_front();
    m_busy = true;
    lock.unlock();
    call();
    // The call's captures go before the worker counts as idle.
    call = nullptr;
    lock.lock();
    m_busy = false;
    if (m_calls.empty()) m_idle.notify_all();
  }
}

void HubWorker::Close(Call last, std::chrono::milliseconds grace, const Call& abort) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_closing) return;
  m_closing = true;
  if (m_threadId == std::this_thread::get_id()) {
    // From one of its own calls: nothing can wait for the worker here.
    std::deque<Call> dropped;
    dropped.swap(m_calls);
    m_ending = true;
    lock.unlock();
    return;
  }
  // Not begun: dropped, their captures let go outside the lock.
  std::deque<Call> dropped;
  dropped.swap(m_calls);
  if (last) {
    m_calls.push_back(std::move(last));
    StartLocked();
    m_wake.notify_one();
  }
  const bool done = m_idle.wait_for(lock, grace, [this] { return m_calls.empty() && !m_busy; });
  m_ending = true;
  m_wake.notify_one();
  std::thread thread = std::move(m_thread);
  lock.unlock();
  dropped.clear();
  if (!done && abort) abort();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> relock(m_lock);
  m_threadId = std::thread::id();
}
