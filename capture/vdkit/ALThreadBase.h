#pragma once
// The base of the virtual-display kit's threads: one owned system thread per
// object, started once at a time and joined by whoever ends it. A derived
// class ends and joins its thread in its own destructor, before its members
// go.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class ALThreadBase {
 public:
  ALThreadBase() = default;
  virtual ~ALThreadBase();
  ALThreadBase(const ALThreadBase&) = delete;
  ALThreadBase& operator=(const ALThreadBase&) = delete;

  // Starts Run on a new thread; false when a thread is still recorded.
  virtual bool Start();
  // True from Start until Run has returned.
  bool IsRunning() const { return m_Running.load(); }
  // Waits without limit for the thread, when there is one, and forgets it.
  void WaitForExit();

 protected:
  virtual void Run() = 0;

 private:
  void ThreadProc();

  std::mutex m_Lock;  // guards m_Thread
  std::thread m_Thread;
  std::atomic<bool> m_Running{false};
};
