#include "src/viewer/viewer_task.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.h"
#include "proto/render.h"

namespace vorlo {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using proto::grpc::ViewerUpdate;

constexpr auto kHeartbeatInterval = std::chrono::seconds(5);

enum class Wake { shutdown, update, timer };

// Sends on the viewer's current stream. The sender is copied out of its lock
// so no lock is held while the send waits; a reconnect that replaces it
// meanwhile ends the old stream once this send is through.
asio::awaitable<bool> send_to_stream(const Locked<ViewerStreamSender>& stream_sender,
                                     StreamItem<ViewerUpdate> item) {
  ViewerStreamSender sender = [&] {
    std::shared_lock lock(stream_sender.mutex);
    return stream_sender.value;
  }();
  co_return co_await sender.send(std::move(item));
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

asio::awaitable<void> timer_expiry(asio::steady_timer& timer) {
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Waits until at least one event is ready, then picks one of the ready ones
// at random.
asio::awaitable<Wake> next_wake(ViewerTask& task, asio::steady_timer& timer, bool inbox_open,
                                std::mt19937& random) {
  auto ready = [&] {
    std::vector<Wake> events;
    if (task.shutdown.has_changed()) events.push_back(Wake::shutdown);
    if (inbox_open && task.updates.ready()) events.push_back(Wake::update);
    if (timer.expiry() <= Clock::now()) events.push_back(Wake::timer);
    return events;
  };
  auto events = ready();
  while (events.empty()) {
    if (inbox_open) {
      co_await (task.shutdown.wait() || task.updates.wait_ready() || timer_expiry(timer));
    } else {
      co_await (task.shutdown.wait() || timer_expiry(timer));
    }
    events = ready();
  }
  co_return events[std::uniform_int_distribution<std::size_t>(0, events.size() - 1)(random)];
}

}  // namespace

asio::awaitable<void> run_viewer_task(ViewerTask task) {
  const std::string who = render(task.token) + " " + render(task.id);
  std::mt19937 random(std::random_device{}());
  asio::steady_timer timer(co_await asio::this_coro::executor);

  ViewerUpdate assignment;
  *assignment.mutable_assignment()->mutable_session_token() = task.token;
  *assignment.mutable_assignment()->mutable_instance_id() = task.id;
  bool delivered = co_await send_to_stream(*task.stream_sender, std::move(assignment));

  std::uint64_t seq = 0;
  timer.expires_after(kHeartbeatInterval);
  auto last_delivery = Clock::now();
  bool inbox_open = true;
  update_status(*task.instance, delivered);

  for (;;) {
    switch (co_await next_wake(task, timer, inbox_open, random)) {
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
        if (auto* update = std::get_if<ViewerUpdate>(&*item)) {
          delivered = co_await send_to_stream(*task.stream_sender, std::move(*update));
        } else {
          delivered = co_await send_to_stream(*task.stream_sender, internal_error(std::get<std::string>(*item)));
        }
        break;
      }
      case Wake::timer: {
        timer.expires_after(kHeartbeatInterval);
        ViewerUpdate beat;
        beat.mutable_heartbeat()->set_seq(seq);
        delivered = co_await send_to_stream(*task.stream_sender, std::move(beat));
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
