#include "platform/pulse_connection.h"

namespace platform {

namespace {

void SignalLoop(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

bool ContextUsable(pa_context* c) { return c && pa_context_get_state(c) == PA_CONTEXT_READY; }

}  // namespace

PulseConnection::~PulseConnection() { Disconnect(); }

bool PulseConnection::Connect(const char* clientName) {
  if (Connected()) return true;
  Disconnect();
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return false;
  }
  Lock lock(*this);
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), clientName);
  if (!context_) return false;
  pa_context_set_state_callback(context_, SignalLoop, loop_);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(loop_);
  }
}

void PulseConnection::Disconnect() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

bool PulseConnection::Connected() {
  if (!loop_) return false;
  Lock lock(*this);
  return ContextUsable(context_);
}

bool PulseConnection::Finish(pa_operation* op) {
  if (!op) return false;
  pa_operation_state_t state;
  while ((state = pa_operation_get_state(op)) == PA_OPERATION_RUNNING) {
    // A dead connection cancels its operations, but wake up for it anyway.
    if (!ContextUsable(context_)) {
      pa_operation_cancel(op);
      state = PA_OPERATION_CANCELLED;
      break;
    }
    pa_threaded_mainloop_wait(loop_);
  }
  pa_operation_unref(op);
  return state == PA_OPERATION_DONE;
}

PulseConnection::SinkInfo PulseConnection::QuerySink(const std::string& name) {
  struct Query {
    pa_threaded_mainloop* loop;
    SinkInfo info;
  } query{loop_, {}};
  if (!ContextUsable(context_)) return {};
  pa_operation* op = pa_context_get_sink_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (eol == 0 && i) {
          q->info.found = true;
          q->info.name = i->name ? i->name : "";
          q->info.monitor = i->monitor_source_name ? i->monitor_source_name : "";
          q->info.spec = i->sample_spec;
          q->info.map = i->channel_map;
          q->info.muted = i->mute != 0;
        }
        pa_threaded_mainloop_signal(q->loop, 0);
      },
      &query);
  if (!Finish(op)) return {};
  return query.info;
}

}  // namespace platform
