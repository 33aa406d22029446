#include "src/viewer/viewer_task.h"

// GCC 12 takes asio's recycling allocator for the coroutine frame of
// run_viewer_task, which it inlines, for a mismatched new and delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/log.h"
#include "common/wakeup.h"
#include "proto/render.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using proto::grpc::ViewerUpdate;

constexpr auto kHeartbeatInterval = std::chrono::seconds(5);

enum class Wake { shutdown, update, timer };

// Sends one update on the viewer's current stream; an error text ends the
// stream with INTERNAL. The stream is copied out of its lock so no lock is held
// while the send waits; a reconnect that replaces it meanwhile ends the old
// stream once this send is through. A plain function: the send it returns
// holds what it needs, so no coroutine frame per update is spent here.
asio::awaitable<bool> forward(const Locked<ViewerStreamSender>& stream_sender, ViewerInboxItem item) {
  const ViewerStreamSender stream = [&] {
    std::shared_lock lock(stream_sender.mutex);
    return stream_sender.value;
  }();
  if (auto* encoded = std::get_if<EncodedUpdate>(&item)) return stream.send_encoded(std::move(encoded->bytes));
  StreamItem<ViewerUpdate> message = ViewerUpdate();
  if (auto* update = std::get_if<ViewerUpdate>(&item)) {
    message = std::move(*update);
  } else {
    message = internal_error(std::get<std::string>(item));
  }
  return stream.send(std::move(message));
}

void update_status(Locked<proto::grpc::InstanceInfo>& instance, bool delivered) {
  const auto wanted = delivered ? proto::grpc::CONNECTED : proto::grpc::DISCONNECTED;
  {
    std::shared_lock lock(instance.mutex);
    if (instance.value.status() == wanted) return;
  }
  std::unique_lock lock(instance.mutex);
  set_status(instance.value, wanted);
}

// Removes this task's own record. A record under the same id that a later
// Connect created belongs to another task and stays.
void remove_record(const ViewerTask& task) {
  const std::string who = render(task.token) + " " + render(task.id);
  std::unique_lock lock(task.viewers->mutex);
  auto found = task.viewers->entries.find(task.id);
  if (found == task.viewers->entries.end() || found->second->value.instance != task.instance) {
    log_err("failed to remove " + who);
    return;
  }
  task.viewers->entries.erase(found);
  log_err("removed " + who);
}

// The viewer task sleeps in one place whatever it waits for: the inbox, the
// shutdown signal and the heartbeat timer each ring its Wakeup.
class Wakeups {
 public:
  Wakeups(ViewerTask& task, asio::steady_timer& timer) : timer_(timer) {
    task.updates.ring_when_ready(wakeup_);
    // Parked for the task's life and withdrawn when it ends. The handler owns
    // the signal, so the signal outlives the wait's completion.
    auto stop = std::make_shared<asio::cancellation_signal>();
    stop_watching_shutdown_ = stop;
    task.shutdown.async_wait(asio::bind_cancellation_slot(
        stop->slot(),
        asio::bind_executor(timer.get_executor(),
                            [wakeup = wakeup_, stop](boost::system::error_code) mutable { wakeup.ring(); })));
  }
  ~Wakeups() {
    // On the task's strand, where the wait's completion runs too.
    if (auto stop = stop_watching_shutdown_.lock()) stop->emit(asio::cancellation_type::all);
  }
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;

  // Sets the next heartbeat `interval` from now.
  void heartbeat_after(Clock::duration interval) {
    timer_.expires_after(interval);
    timer_.async_wait([wakeup = wakeup_](boost::system::error_code ec) mutable {
      if (!ec) wakeup.ring();
    });
  }

  asio::awaitable<void> wait() { co_await wakeup_.wait(); }

 private:
  asio::steady_timer& timer_;
  Wakeup wakeup_;
  std::weak_ptr<asio::cancellation_signal> stop_watching_shutdown_;
};

// Waits until at least one event is ready, then picks one of the ready ones
// at random.
asio::awaitable<Wake> next_wake(ViewerTask& task, const asio::steady_timer& timer, Wakeups& wakeups,
                                bool inbox_open, std::mt19937& random) {
  for (;;) {
    std::array<Wake, 3> ready;
    std::size_t count = 0;
    if (task.shutdown.has_changed()) ready[count++] = Wake::shutdown;
    if (inbox_open && task.updates.ready()) ready[count++] = Wake::update;
    if (timer.expiry() <= Clock::now()) ready[count++] = Wake::timer;
    if (count == 1) co_return ready[0];
    if (count > 1) co_return ready[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
    co_await wakeups.wait();
  }
}

}  // namespace

asio::awaitable<void> run_viewer_task(ViewerTask task) {
  const std::string who = render(task.token) + " " + render(task.id);
  std::mt19937 random(std::random_device{}());
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Wakeups wakeups(task, timer);

  ViewerUpdate assignment;
  *assignment.mutable_assignment()->mutable_session_token() = task.token;
  *assignment.mutable_assignment()->mutable_instance_id() = task.id;
  ViewerInboxItem first = std::move(assignment);
  bool delivered = co_await forward(*task.stream_sender, std::move(first));

  std::uint64_t seq = 0;
  wakeups.heartbeat_after(kHeartbeatInterval);
  auto last_delivery = Clock::now();
  bool inbox_open = true;
  update_status(*task.instance, delivered);

  for (;;) {
    switch (co_await next_wake(task, timer, wakeups, inbox_open, random)) {
      case Wake::shutdown:
        task.shutdown.mark_seen();
        log_out("shutdown from open connection");
        co_return;
      case Wake::update: {
        auto item = task.updates.try_receive();
        if (!item) {
          // Every sender is gone: stop listening, heartbeats go on.
          inbox_open = !task.updates.finished();
          continue;
        }
        delivered = co_await forward(*task.stream_sender, std::move(*item));
        break;
      }
      case Wake::timer: {
        wakeups.heartbeat_after(kHeartbeatInterval);
        ViewerUpdate beat;
        beat.mutable_heartbeat()->set_seq(seq);
        ViewerInboxItem heartbeat = std::move(beat);
        delivered = co_await forward(*task.stream_sender, std::move(heartbeat));
        if (delivered) {
          last_delivery = Clock::now();
        } else {
          const auto silent = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_delivery);
          if (static_cast<std::uint64_t>(silent.count()) > task.config.start.viewer_timeout) {
            log_err("can no longer send to " + who);
            remove_record(task);
            co_return;
          }
        }
        ++seq;
        break;
      }
    }
    update_status(*task.instance, delivered);
  }
}

}  // namespace vorlo
