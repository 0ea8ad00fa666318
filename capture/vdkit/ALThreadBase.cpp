#include "capture/vdkit/ALThreadBase.h"

#include <system_error>

#include "capture/vdkit/ALUtil.h"

ALThreadBase::~ALThreadBase() { WaitForExit(); }

bool ALThreadBase::Start() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // A thread that ran through but was never joined is joined here, so the
  // object can serve again.
  if (m_Thread.joinable()) {
    if (m_Running.load()) return false;
    m_Thread.join();
  }
  m_Running = true;
  try {
    m_Thread = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error& e) {
    m_Running = false;
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALThreadBase::Start CreateThread failed. LastError %d", e.code().value());
    return false;
  }
  return true;
}

void ALThreadBase::ThreadProc() {
  Run();
  m_Running = false;
}

void ALThreadBase::WaitForExit() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    thread = std::move(m_Thread);
  }
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
    thread.join();
  else if (thread.joinable())
    thread.detach();  // a thread ending itself: nothing to wait for
}
