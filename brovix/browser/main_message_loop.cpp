/*
 * Provides the two main-thread loops. The standard loop forwards everything to the layer's
 * UI-thread loop. The GTK loop keeps a mutex-guarded queue, drained one task per dispatch by a
 * single idle source on GLib's default context. That source is attached only while the loop runs
 * and tasks wait; RunOneTask removes it once the queue is empty and ends the loop there if Quit
 * was requested. Get returns the latest constructed loop.
 */
#include "brovix/browser/main_message_loop.h"

#include <glib.h>

#include <atomic>

#include "cef/cef_app.h"

namespace client {
namespace {
std::atomic<MainMessageLoop*> running_loop{nullptr};
}  // namespace

MainMessageLoop* MainMessageLoop::Get() { return running_loop.load(); }
MainMessageLoop::MainMessageLoop() { running_loop = this; }
MainMessageLoop::~MainMessageLoop() { running_loop = nullptr; }

int MainMessageLoopStd::Run() {
  CefRunMessageLoop();
  return 0;
}

void MainMessageLoopStd::Quit() { CefQuitMessageLoop(); }

void MainMessageLoopStd::PostTask(CefRefPtr<CefTask> task) { CefPostTask(TID_UI, task); }

bool MainMessageLoopStd::RunsTasksOnCurrentThread() const { return CefCurrentlyOn(TID_UI); }

MainMessageLoopMultithreadedGtk::MainMessageLoopMultithreadedGtk() : thread_id_(std::this_thread::get_id()) {}

MainMessageLoopMultithreadedGtk::~MainMessageLoopMultithreadedGtk() {
  std::deque<CefRefPtr<CefTask>> unrun;
  std::lock_guard<std::mutex> lock(mutex_);
  unrun.swap(queue_);  // released unrun, after the lock
}

void MainMessageLoopMultithreadedGtk::ScheduleLocked() {
  // At most one source exists at a time: a non-zero source_id_ means one is attached, and it keeps
  // firing while tasks remain.
  if (!running_ || source_id_ != 0 || queue_.empty()) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The loop object is the callback data, so it must outlive the source; Run removes the source
  // before returning.
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(&MainMessageLoopMultithreadedGtk::RunOneTask), this,
                        nullptr);
  source_id_ = g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

int MainMessageLoopMultithreadedGtk::RunOneTask(void* data) {
  auto* self = static_cast<MainMessageLoopMultithreadedGtk*>(data);
  CefRefPtr<CefTask> task;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->queue_.empty()) {
      // Clearing the id under the lock lets the next PostTask attach a fresh source.
      self->source_id_ = 0;
      // The quit request takes effect once nothing posted before it waits.
      if (self->quit_) g_main_loop_quit(self->loop_);
      return G_SOURCE_REMOVE;
    }
    task = std::move(self->queue_.front());
    self->queue_.pop_front();
  }
  // Runs outside the lock, so a task may post further tasks without deadlocking.
  task->Execute();
  return G_SOURCE_CONTINUE;
}

int MainMessageLoopMultithreadedGtk::Run() {
  loop_ = g_main_loop_new(g_main_context_default(), FALSE);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
    quit_ = false;
    ScheduleLocked();  // what was posted before Run goes first
  }
  g_main_loop_run(loop_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    // A source still attached at exit is removed so it cannot fire after Run returns; its tasks
    // stay queued.
    if (source_id_ != 0) g_source_remove(source_id_);
    source_id_ = 0;
  }
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  return 0;
}

void MainMessageLoopMultithreadedGtk::Quit() {
  // Setting the flag through the queue orders it after earlier tasks, and the flag is set under
  // the lock.
  PostClosure([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  });
}

void MainMessageLoopMultithreadedGtk::PostTask(CefRefPtr<CefTask> task) {
  // A null task is dropped without scheduling.
  if (!task) return;
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(task));
  ScheduleLocked();
}

bool MainMessageLoopMultithreadedGtk::RunsTasksOnCurrentThread() const {
  return std::this_thread::get_id() == thread_id_;
}

}  // namespace client
