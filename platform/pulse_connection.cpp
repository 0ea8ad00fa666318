/*
 * Wraps a PulseAudio threaded mainloop and one context. Each request starts a pa_operation whose
 * callback writes into a struct on the caller's stack and signals the loop. Finish waits on the
 * loop until the operation is no longer running. Callers hold a Lock around requests, as the waits
 * in Finish require; Connect and Connected take it themselves.
 */
#include "platform/pulse_connection.h"

namespace platform {

namespace {

// State callback of the context: wakes Connect's wait on every state change.
void SignalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

bool ContextUsable(pa_context* c) { return c && pa_context_get_state(c) == PA_CONTEXT_READY; }

}  // namespace

PulseConnection::~PulseConnection() { Disconnect(); }

bool PulseConnection::Connect(const char* clientName) {
  // A ready connection is kept; anything else is torn down and rebuilt.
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
  // Failing here leaves loop_ and possibly context_ set; the next Connect finds them not ready and
  // disconnects them first.
  if (!context_) return false;
  pa_context_set_state_callback(context_, SignalLoop, loop_);
  // NOAUTOSPAWN never starts a server; a null server name takes the default one.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) return true;
    // Failed or terminated states end the wait with false instead of blocking.
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    pa_threaded_mainloop_wait(loop_);
  }
}

void PulseConnection::Disconnect() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (context_) {
    // The state callback is cleared first so it cannot signal the loop while the context goes
    // away.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  // pa_threaded_mainloop_stop must not be called with the loop locked, so the unlock comes first.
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
  // Each callback signals the loop, and the state is re-read after every wake-up, so a wake-up
  // that finds the operation still running just waits again.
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
  // Only a completed operation counts; a cancelled one, or a null one that never started, gives
  // false.
  return state == PA_OPERATION_DONE;
}

PulseConnection::SinkInfo PulseConnection::QuerySink(const std::string& name) {
  struct Query {
    pa_threaded_mainloop* loop;
    SinkInfo info;
  } query{loop_, {}};
  // Returns a SinkInfo with found false when not connected or when the operation does not
  // complete.
  if (!ContextUsable(context_)) return {};
  pa_operation* op = pa_context_get_sink_info_by_name(
      context_, name.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        // The callback runs once for the sink and once more with eol set; only the first call
        // fills info.
        if (eol == 0 && i) {
          q->info.found = true;
          q->info.index = i->index;
          q->info.ownerModule = i->owner_module;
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

// Shared by requests that report only a success flag; `start` gets the callback and its data and
// returns the operation.
template <typename Start>
bool PulseConnection::Succeeds(Start start) {
  struct Result {
    pa_threaded_mainloop* loop;
    bool ok;
  } result{loop_, false};
  if (!ContextUsable(context_)) return false;
  pa_operation* op = start(
      [](pa_context*, int success, void* data) {
        auto* r = static_cast<Result*>(data);
        r->ok = success != 0;
        pa_threaded_mainloop_signal(r->loop, 0);
      },
      &result);
  return Finish(op) && result.ok;
}

uint32_t PulseConnection::LoadModule(const std::string& name, const std::string& arguments) {
  struct Result {
    pa_threaded_mainloop* loop;
    uint32_t index;
  } result{loop_, PA_INVALID_INDEX};
  if (!ContextUsable(context_)) return PA_INVALID_INDEX;
  pa_operation* op = pa_context_load_module(
      context_, name.c_str(), arguments.c_str(),
      [](pa_context*, uint32_t index, void* data) {
        auto* r = static_cast<Result*>(data);
        r->index = index;
        pa_threaded_mainloop_signal(r->loop, 0);
      },
      &result);
  // A completed operation returns whatever index the callback received.
  return Finish(op) ? result.index : PA_INVALID_INDEX;
}

bool PulseConnection::UnloadModule(uint32_t index) {
  return Succeeds(
      [&](pa_context_success_cb_t cb, void* data) { return pa_context_unload_module(context_, index, cb, data); });
}

bool PulseConnection::SetDefaultSink(const std::string& name) {
  return Succeeds([&](pa_context_success_cb_t cb, void* data) {
    return pa_context_set_default_sink(context_, name.c_str(), cb, data);
  });
}

bool PulseConnection::MoveSinkInput(uint32_t input, const std::string& sink) {
  return Succeeds([&](pa_context_success_cb_t cb, void* data) {
    return pa_context_move_sink_input_by_name(context_, input, sink.c_str(), cb, data);
  });
}

std::vector<uint32_t> PulseConnection::SinkInputsOn(uint32_t sink) {
  struct Query {
    pa_threaded_mainloop* loop;
    uint32_t sink;
    std::vector<uint32_t> inputs;
  } query{loop_, sink, {}};
  if (!ContextUsable(context_)) return {};
  pa_operation* op = pa_context_get_sink_input_info_list(
      context_,
      [](pa_context*, const pa_sink_input_info* i, int eol, void* data) {
        auto* q = static_cast<Query*>(data);
        if (eol == 0 && i) {
          // The server lists the inputs of all sinks; only those on `sink` are kept.
          if (i->sink == q->sink) q->inputs.push_back(i->index);
        } else {
          // Signals only at the end of the list or on error, when eol is non-zero.
          pa_threaded_mainloop_signal(q->loop, 0);
        }
      },
      &query);
  if (!Finish(op)) return {};
  return query.inputs;
}

}  // namespace platform
