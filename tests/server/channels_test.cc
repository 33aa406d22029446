// The small awaitable primitives the server's tasks meet on.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include "common/async_channel.h"
#include "common/event.h"
#include "common/wakeup.h"
#include "common/watch.h"
#include "common/runtime.h"

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Channel = vorlo::AsyncChannel<int>;

// Runs `task` on a strand of the runtime, as the server runs its tasks.
template <typename T>
T run(asio::awaitable<T> task) {
  auto future = asio::co_spawn(asio::make_strand(vorlo::runtime()), std::move(task), asio::use_future);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  return future.get();
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

TEST(AsyncChannel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto [sender, receiver] = Channel::create(1);
  auto received = run([](Channel::Sender tx, Channel::Receiver rx) -> asio::awaitable<std::vector<int>> {
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](Channel::Sender tx) -> asio::awaitable<void> {
          Channel::Sender second = tx;
          for (int i = 0; i < 5; ++i) co_await tx.send(i);  // waits for room after the first
          co_await second.send(99);
        }(std::move(tx)),
        asio::detached);
    std::vector<int> items;
    while (auto item = co_await rx.receive()) items.push_back(*item);
    co_return items;
  }(std::move(sender), std::move(receiver)));
  EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

TEST(AsyncChannel, SendFailsOnceTheReceiverIsGoneEvenWhileWaitingForRoom) {
  auto [sender, receiver] = Channel::create(1);
  auto closer = receiver.closer();
  auto results = run([](Channel::Sender tx, std::function<void()> close) -> asio::awaitable<std::vector<bool>> {
    std::vector<bool> results;
    results.push_back(co_await tx.send(1));  // buffered
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](std::function<void()> close_later) -> asio::awaitable<void> {
          co_await sleep_for(std::chrono::milliseconds(20));
          close_later();
        }(close),
        asio::detached);
    results.push_back(co_await tx.send(2));  // full: waits, then fails
    results.push_back(co_await tx.send(3));
    co_return results;
  }(sender, closer));
  EXPECT_EQ(results, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(sender.receiver_alive());
}

// The last handle to leave frees the channel; it must not touch the channel
// after that (the sanitizer builds see it if it does). Viewer removal drops the
// inbox's receiver first and its senders after, from several threads.
TEST(AsyncChannel, SendersLeavingAfterTheReceiverFreeTheChannelCleanly) {
  for (int round = 0; round < 50; ++round) {
    auto [sender, receiver] = Channel::create(1);
    std::vector<Channel::Sender> copies(4, sender);
    { auto gone = std::move(receiver); }
    { auto gone = std::move(sender); }
    std::vector<std::thread> leaving;
    for (auto& copy : copies) {
      leaving.emplace_back([copy = std::move(copy)]() mutable { auto gone = std::move(copy); });
    }
    for (auto& thread : leaving) thread.join();
  }
}

// Losing a race must not lose the item: waiting is separate from taking.
TEST(AsyncChannel, WaitReadyLosingARaceKeepsTheItem) {
  auto [sender, receiver] = Channel::create(1);
  auto item = run([](Channel::Sender tx, Channel::Receiver rx) -> asio::awaitable<std::optional<int>> {
    auto outcome = co_await (rx.wait_ready() || sleep_for(std::chrono::milliseconds(10)));
    EXPECT_EQ(outcome.index(), 1u);
    co_await tx.send(7);
    co_await (rx.wait_ready() || sleep_for(std::chrono::seconds(5)));
    co_return rx.try_receive();
  }(std::move(sender), std::move(receiver)));
  EXPECT_EQ(item, 7);
}

// Senders waiting for room are woken one at a time, oldest first; waking one
// must leave the others' waits as they were, cancellable by their own races.
TEST(AsyncChannel, SendersWaitingForRoomStayCancellableWhileAnotherIsWoken) {
  auto [sender, receiver] = Channel::create(1);
  auto strand = asio::make_strand(vorlo::runtime());
  auto send_within = [&](int value, std::chrono::milliseconds limit) {
    return asio::co_spawn(
        strand,
        [](Channel::Sender tx, int value, std::chrono::milliseconds limit) -> asio::awaitable<bool> {
          auto outcome = co_await (tx.send(value) || sleep_for(limit));
          co_return outcome.index() == 0 && std::get<0>(outcome);
        }(sender, value, limit),
        asio::use_future);
  };
  ASSERT_TRUE(run(sender.send(0)));  // the channel is full
  auto first = send_within(1, std::chrono::seconds(5));
  auto second = send_within(2, std::chrono::seconds(5));
  auto gives_up = send_within(3, std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all three wait for room

  std::vector<int> received{*receiver.try_receive()};  // room for the oldest waiting sender
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(first.get());
  ASSERT_EQ(gives_up.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(gives_up.get());
  received.push_back(*receiver.try_receive());
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  received.push_back(*receiver.try_receive());
  EXPECT_EQ(received, (std::vector<int>{0, 1, 2}));
}

// Two waits raced with `||` whose events fire at the same moment from two
// threads: the loser's cancellation and the winner's completion must never
// run at once (a task's operands share its strand).
TEST(Waiters, RacedWaitsWhoseEventsFireTogetherEndCleanly) {
  for (int round = 0; round < 500; ++round) {
    vorlo::Event first;
    vorlo::Event second;
    auto raced = asio::co_spawn(
        asio::make_strand(vorlo::runtime()),
        [](vorlo::Event a, vorlo::Event b) -> asio::awaitable<void> { co_await (a.wait() || b.wait()); }(first, second),
        asio::use_future);
    std::thread other([second]() mutable { second.set(); });
    first.set();
    other.join();
    ASSERT_EQ(raced.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
}

// A task waiting on several sources wakes once per ring, and rings that come
// while it is busy are not lost but collapse into one.
TEST(Wakeup, RingsWakeTheWaitAndCollapseWhileNobodyWaits) {
  vorlo::Wakeup wakeup;
  auto waiting = asio::co_spawn(asio::make_strand(vorlo::runtime()), wakeup.wait(), asio::use_future);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  std::thread([wakeup]() mutable { wakeup.ring(); }).join();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);

  wakeup.ring();
  wakeup.ring();
  run(wakeup.wait());  // both rings: one wake
  auto next = asio::co_spawn(asio::make_strand(vorlo::runtime()), wakeup.wait(), asio::use_future);
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  wakeup.ring();
  EXPECT_EQ(next.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A receiver that waits for other events too hears of every item and of the
// last sender leaving through its Wakeup.
TEST(AsyncChannel, RingsTheReceiversWakeupWhenReadable) {
  auto [sender, receiver] = Channel::create(1);
  vorlo::Wakeup wakeup;
  receiver.ring_when_ready(wakeup);
  auto woken = [&wakeup] {
    auto waiting = asio::co_spawn(asio::make_strand(vorlo::runtime()), wakeup.wait(), asio::use_future);
    return waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  EXPECT_TRUE(run([](Channel::Sender tx) -> asio::awaitable<bool> { co_return co_await tx.send(1); }(sender)));
  EXPECT_TRUE(woken());
  EXPECT_EQ(receiver.try_receive(), 1);
  { auto gone = std::move(sender); }
  EXPECT_TRUE(woken());
  EXPECT_TRUE(receiver.finished());
}

TEST(Watch, ReceiversSeeChangesAndTheClose) {
  auto [sender, receiver] = vorlo::Watch<bool>::create(false);
  vorlo::Watch<bool>::Receiver early_copy = receiver;
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_TRUE(sender.send(true));
  // A copy made before the send still sees it: it starts from the version its original saw.
  EXPECT_TRUE(early_copy.has_changed());
  using Change = vorlo::Watch<bool>::Receiver::Change;
  EXPECT_EQ(run(early_copy.changed()), Change::changed);
  EXPECT_FALSE(early_copy.has_changed());
  EXPECT_TRUE(early_copy.borrow());

  auto closed = asio::co_spawn(vorlo::runtime(), early_copy.changed(), asio::use_future);
  { auto dropped = std::move(sender); }
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(closed.get(), Change::closed);
}

TEST(Watch, SendWithoutReceiversFails) {
  auto [sender, receiver] = vorlo::Watch<bool>::create(false);
  { auto dropped = std::move(receiver); }
  EXPECT_FALSE(sender.send(true));
}

TEST(Event, WaitersWakeOnceSet) {
  vorlo::Event event;
  auto waiting = asio::co_spawn(vorlo::runtime(), event.wait(), asio::use_future);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  event.set();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  run(event.wait());  // already set: completes at once
}

}  // namespace
