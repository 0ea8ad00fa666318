#pragma once
// The main thread's loop (GLib's, run by the layer), and the one place any
// thread hands work to the main thread.
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "cef/cef_task.h"

struct _GtkWidget;
typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;

namespace client {

class MainMessageLoop {
 public:
  static MainMessageLoop* Get();

  virtual int Run() = 0;
  // From any thread.
  virtual void Quit() = 0;
  virtual void PostTask(CefRefPtr<CefTask> task) = 0;
  virtual bool RunsTasksOnCurrentThread() const = 0;
  // The modeless dialog open now, or null; main thread only. The standard
  // loop has no use for it.
  virtual void SetCurrentModelessDialog(GtkWidget* /*dialog*/) {}
  void PostClosure(std::function<void()> closure) { PostTask(CefCreateClosureTask(std::move(closure))); }

  virtual ~MainMessageLoop();

 protected:
  MainMessageLoop();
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

// The loop of the "multi-threaded-message-loop" switch: the main thread runs
// a loop of its own whose tasks travel through one queue. Tasks posted
// before Run wait there and run first, in order, once Run has begun; Quit
// ends Run (with 0) after the tasks posted before it, and any posted while
// it drains; tasks posted after Run has returned wait and are released
// unrun with the loop. GTK and WebKit live on one thread, so the loop runs
// GLib's default context: the browser layer's UI thread stays the main
// thread, and GTK's own dialogs do their keyboard navigation themselves.
class MainMessageLoopMultithreadedGtk : public MainMessageLoop {
 public:
  MainMessageLoopMultithreadedGtk();
  ~MainMessageLoopMultithreadedGtk() override;

  int Run() override;
  void Quit() override;
  void PostTask(CefRefPtr<CefTask> task) override;
  bool RunsTasksOnCurrentThread() const override;
  void SetCurrentModelessDialog(GtkWidget* dialog) override { dialog_ = dialog; }
  GtkWidget* current_modeless_dialog() const { return dialog_; }

 private:
  // Runs the oldest task; the source stays while tasks wait.
  static int RunOneTask(void* self);
  void ScheduleLocked();

  const std::thread::id thread_id_;
  GtkWidget* dialog_ = nullptr;
  std::mutex mutex_;  // guards what follows
  bool running_ = false;
  bool quit_ = false;
  unsigned source_id_ = 0;  // the queue's source while it waits to run
  std::deque<CefRefPtr<CefTask>> queue_;
  GMainLoop* loop_ = nullptr;
};

}  // namespace client
