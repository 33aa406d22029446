#include "net/rpc/response_stream.h"

#include <mutex>

#include "common/waiters.h"

namespace vorlo {

// The call is held weakly: its transport keeps it while it is open, and a
// stream kept by a viewer that went away must not keep its connection.
struct ResponseStream::State {
  explicit State(const std::shared_ptr<Call>& call) : call(call) {}
  const std::weak_ptr<Call> call;
  std::mutex mutex;
  bool writing = false;
  bool over = false;
  Waiters room;  // woken when the write in flight is done, or the call is over
};

// Every copy of the stream shares one holder; the last to go ends the stream.
struct ResponseStream::Holder {
  explicit Holder(std::shared_ptr<State> state) : state(std::move(state)) {}
  ~Holder() {
    if (auto call = state->call.lock()) call->finish({});
  }
  const std::shared_ptr<State> state;
};

ResponseStream::ResponseStream(std::shared_ptr<Call> call)
    : holder_(std::make_shared<Holder>(std::make_shared<State>(call))) {
  call->on_done([weak = std::weak_ptr<State>(holder_->state)] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->over = true;
      state->room.wake_all();
    }
  });
}

boost::asio::awaitable<bool> ResponseStream::send_on(std::shared_ptr<Holder> holder, std::string message) {
  const std::shared_ptr<State> state = holder->state;
  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->over) co_return false;
      if (!state->writing) {
        state->writing = true;
        break;
      }
    }
    co_await Waiters::async_wait(state, &State::room, [s = state.get()] { return s->over || !s->writing; },
                                 kWaitToken);
  }
  auto written = [state](bool ok) {
    std::lock_guard lock(state->mutex);
    state->writing = false;
    if (!ok) state->over = true;
    state->room.wake_all();
  };
  if (auto call = state->call.lock()) {
    call->send_message(std::move(message), std::move(written));
    co_return true;
  }
  written(false);
  co_return false;
}

bool ResponseStream::finish(RpcStatus status) const {
  State& state = *holder_->state;
  {
    std::lock_guard lock(state.mutex);
    if (state.over) return false;
    state.over = true;
    state.room.wake_all();
  }
  if (auto call = state.call.lock()) call->finish(std::move(status));
  return true;
}

}  // namespace vorlo
