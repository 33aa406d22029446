/*
 * Lists a running sound server's sources by driving a libpulse main loop by hand on the calling
 * thread. list_pulse_sources connects without spawning a server, and on_state sends both queries
 * once the context is ready. on_server_info and on_source fill a shared Query and count down
 * answers_pending. The loop runs until both answers arrive, the connection fails, or the deadline
 * passes, and the default flag is set only afterwards.
 */
#include "recorder/pulse_sources.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <memory>

namespace vorlo {
namespace {

constexpr const char* kClientName = "vorlo";

// These deleters release the loop and context on every early return; context is declared after
// loop, so it is destroyed first.
struct MainloopFree {
  void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
  void operator()(pa_context* context) const {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
};

// What the callbacks fill in while the main loop runs.
struct Query {
  bool connection_failed = false;
  // on_server_info decrements this on its call, and on_source on its end marker or a null entry;
  // the loop stops at zero.
  int answers_pending = 2;  // the server info and the source list
  std::string default_source;
  std::vector<PulseSource> sources;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
  auto* query = static_cast<Query*>(data);
  if (info != nullptr && info->default_source_name != nullptr) {
    query->default_source = info->default_source_name;
  }
  --query->answers_pending;
}

void on_source(pa_context*, const pa_source_info* info, int end, void* data) {
  auto* query = static_cast<Query*>(data);
  // Either the end marker or a null entry closes the list answer, and neither adds a source.
  if (end != 0 || info == nullptr) {
    --query->answers_pending;
    return;
  }
  // A source without a description is listed under its name; is_default stays false until the list
  // is complete.
  query->sources.push_back(PulseSource{
      info->name,
      info->description != nullptr ? info->description : info->name,
      false,
      info->monitor_of_sink != PA_INVALID_INDEX,
      info->sample_spec.rate,
      static_cast<std::uint16_t>(info->sample_spec.channels),
  });
}

void on_state(pa_context* context, void* data) {
  auto* query = static_cast<Query*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      // Unreffing the operations does not cancel them; query stays valid because callbacks run
      // only inside the loop in list_pulse_sources.
      pa_operation_unref(pa_context_get_server_info(context, on_server_info, query));
      pa_operation_unref(pa_context_get_source_info_list(context, on_source, query));
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      // Failing to reach a server lands here too, and list_pulse_sources then returns an empty
      // list rather than an error.
      query->connection_failed = true;
      break;
    default:
      break;
  }
}

}  // namespace

Result<std::vector<PulseSource>, std::string> list_pulse_sources(
    std::chrono::steady_clock::duration deadline) {
  // The end time is fixed once, so each iteration waits only for what is left of the deadline.
  const auto give_up_at = std::chrono::steady_clock::now() + deadline;
  std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
  if (!loop) return err(std::string("cannot start a sound server client"));
  std::unique_ptr<pa_context, ContextRelease> context(
      pa_context_new(pa_mainloop_get_api(loop.get()), kClientName));
  if (!context) return err(std::string("cannot start a sound server client"));

  Query query;
  pa_context_set_state_callback(context.get(), on_state, &query);
  // Never start a server of our own: only one that already runs is listed.
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // A connect call that fails at once is treated like no server: an empty list, not an error.
    return std::vector<PulseSource>{};
  }
  while (!query.connection_failed && query.answers_pending > 0) {
    // For example, with 2.5 ms left, left is 2500 microseconds, which prepare uses as its poll
    // timeout; at zero or below the server counts as hung.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        give_up_at - std::chrono::steady_clock::now());
    if (left.count() <= 0) return err(std::string("the sound server did not answer"));
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0) {
      return err(std::string("the sound server connection broke"));
    }
  }
  // Cleared before the context is disconnected in ContextRelease, so that teardown cannot call
  // on_state with query already gone.
  pa_context_set_state_callback(context.get(), nullptr, nullptr);
  // No server, or one that went away while answering: nothing to list.
  if (query.answers_pending > 0) return std::vector<PulseSource>{};
  for (PulseSource& source : query.sources) source.is_default = source.name == query.default_source;
  return std::move(query.sources);
}

}  // namespace vorlo
