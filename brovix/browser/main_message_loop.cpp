#include "brovix/browser/main_message_loop.h"

#include <atomic>

#include "cef/cef_app.h"

namespace client {
namespace {
std::atomic<MainMessageLoop*> g_main_message_loop{nullptr};
}  // namespace

MainMessageLoop* MainMessageLoop::Get() { return g_main_message_loop.load(); }
MainMessageLoop::MainMessageLoop() { g_main_message_loop = this; }
MainMessageLoop::~MainMessageLoop() { g_main_message_loop = nullptr; }

int MainMessageLoopStd::Run() {
  CefRunMessageLoop();
  return 0;
}

void MainMessageLoopStd::Quit() { CefQuitMessageLoop(); }

void MainMessageLoopStd::PostTask(CefRefPtr<CefTask> task) { CefPostTask(TID_UI, task); }

bool MainMessageLoopStd::RunsTasksOnCurrentThread() const { return CefCurrentlyOn(TID_UI); }

}  // namespace client
