#pragma once
// The main thread's loop (GLib's, run by the layer), and the one place any
// thread hands work to the main thread.
#include <functional>

#include "cef/cef_task.h"

namespace client {

class MainMessageLoop {
 public:
  static MainMessageLoop* Get();

  virtual int Run() = 0;
  // From any thread.
  virtual void Quit() = 0;
  virtual void PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool RunsTasksOnCurrentThread() const = 0;
  void PostClosure(std::function<void()> closure) { PostTask(CefCreateClosureTask(std::move(closure))); }

 protected:
  MainMessageLoop();
  virtual ~MainMessageLoop();
  MainMessageLoop(const MainMessageLoop&) = delete;
  MainMessageLoop& operator=(const MainMessageLoop&) = delete;
};

// The layer's own loop on the main thread, which is also its UI thread.
class MainMessageLoopStd : public MainMessageLoop {
 public:
  int Run() override;
  void Quit() override;
  void PostTask(CefRefPtr<CefTask> task) override;
  bool RunsTasksOnCurrentThread() const override;
};

}  // namespace client
