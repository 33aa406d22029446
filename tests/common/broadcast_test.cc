/*
 * Exercises the broadcast channel. Each receiver gets every item sent after it subscribed, and a
 * receiver that falls more than the capacity behind is told how many it missed. Sends fail once no
 * receiver is left, and a receiver sees the close only after every sender is gone and the held
 * items are read. The helpers turn each receive into an int so whole sequences compare at once.
 * Later tests await receivers in coroutines on an io_context while another thread sends, and count
 * handler submissions through a wrapping executor.
 */
#include "common/broadcast.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

namespace vorlo::broadcast {
namespace {

// What one receive gave, as a comparable value: the item, -missed for a lag, or 0 for close.
int outcome(const RecvResult<int>& result) {
  if (auto* item = std::get_if<int>(&result)) return *item;
  if (auto* lagged = std::get_if<Lagged>(&result)) return -static_cast<int>(lagged->missed);
  return 0;
}

// Takes only what is ready now, stopping when try_recv has nothing or right after recording a
// close; an open channel with nothing ready gives an empty list.
std::vector<int> drain(Receiver<int>& receiver) {
  std::vector<int> seen;
  while (auto result = receiver.try_recv()) {
    seen.push_back(outcome(*result));
    if (std::holds_alternative<Closed>(*result)) break;
  }
  return seen;
}

TEST(Broadcast, SendWithoutReceiverFailsAndDropsTheItem) {
  auto [sender, receiver] = channel<int>(4);
  { Receiver<int> gone = std::move(receiver); }
  auto sent = sender.send(1);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "channel closed");

  // A receiver subscribed after the failed send gets nothing, so the refused item was not kept.
  auto late = sender.subscribe();
  EXPECT_FALSE(late.try_recv().has_value());
}

TEST(Broadcast, EveryReceiverSeesEveryItemSentAfterItSubscribed) {
  auto [sender, early] = channel<int>(8);
  ASSERT_TRUE(sender.send(1).ok());
  auto late = sender.subscribe();
  ASSERT_TRUE(sender.send(2).ok());
  ASSERT_TRUE(sender.send(3).ok());

  EXPECT_EQ(drain(early), (std::vector<int>{1, 2, 3}));
  // late subscribed after 1 was sent, so it starts at 2.
  EXPECT_EQ(drain(late), (std::vector<int>{2, 3}));
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissedAndResumesAtTheOldestHeld) {
  auto [sender, receiver] = channel<int>(3);
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(sender.send(i).ok());
  // Capacity 3 keeps only 3, 4 and 5, so the first receive reports 1 and 2 missed as -2 and then
  // resumes at 3.
  EXPECT_EQ(drain(receiver), (std::vector<int>{-2, 3, 4, 5}));
}

TEST(Broadcast, ClonedReceiverContinuesFromTheSamePosition) {
  auto [sender, receiver] = channel<int>(4);
  ASSERT_TRUE(sender.send(1).ok());
  ASSERT_TRUE(sender.send(2).ok());
  ASSERT_EQ(outcome(*receiver.try_recv()), 1);
  // The copy starts at the original's position, after 1, and the two read independently: each
  // still gets 2.
  Receiver<int> clone = receiver;
  EXPECT_EQ(drain(clone), (std::vector<int>{2}));
  EXPECT_EQ(drain(receiver), (std::vector<int>{2}));
}

TEST(Broadcast, ClosesOnlyWhenEverySenderIsGoneAndAfterTheHeldItems) {
  auto [sender, receiver] = channel<int>(4);
  auto second = std::make_unique<Sender<int>>(sender);
  ASSERT_TRUE(sender.send(7).ok());
  { Sender<int> gone = std::move(sender); }
  EXPECT_EQ(drain(receiver), (std::vector<int>{7}));  // one sender left: open, nothing ready
  // Dropping the last sender closes the channel; 7 was already read, so the next receive is the
  // close, shown as 0.
  second.reset();
  EXPECT_EQ(drain(receiver), (std::vector<int>{0}));
}

TEST(Broadcast, StalledReceiverHoldsAtMostCapacityItemsAndFreesThemWhenDropped) {
  // stalled never reads while reader reads every item; the channel keeps the newest three for
  // stalled, so older items are freed as they are overwritten.
  auto [sender, stalled] = channel<std::shared_ptr<int>>(3);
  auto reader = sender.subscribe();
  std::vector<std::weak_ptr<int>> sent;
  for (int i = 0; i < 100; ++i) {
    auto item = std::make_shared<int>(i);
    sent.push_back(item);
    ASSERT_TRUE(sender.send(std::move(item)).ok());
    ASSERT_TRUE(reader.try_recv().has_value());
  }
  auto alive = [&] {
    int n = 0;
    for (auto& w : sent) n += !w.expired();
    return n;
  };
  EXPECT_EQ(alive(), 3);
  { auto gone = std::move(stalled); }
  // With stalled gone, no held item is owed to any receiver, and all three are freed even though
  // the sender is still alive.
  EXPECT_EQ(alive(), 0);
}

TEST(Broadcast, AwaitingReceiverGetsItemsFromAnotherThreadThenTheClose) {
  boost::asio::io_context io;
  auto [sender, receiver] = channel<int>(1024);
  std::vector<int> seen;
  boost::asio::co_spawn(
      io,
      [&seen, receiver = std::move(receiver)]() mutable -> boost::asio::awaitable<void> {
        for (;;) {
          auto result = co_await receiver.recv();
          seen.push_back(outcome(result));
          if (std::holds_alternative<Closed>(result)) co_return;
        }
      },
      boost::asio::detached);
  // Moving the sender into the thread makes its end drop the last sender, so the coroutine sees
  // Closed and returns, and io.run can finish.
  std::thread producer([sender = std::move(sender)]() mutable {
    for (int i = 1; i <= 500; ++i) {
      if (!sender.send(i).ok()) return;
      // The pauses let the coroutine catch up and wait on an empty channel between bursts, so
      // receives happen both while items are ready and while waiting.
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  io.run();
  producer.join();

  std::vector<int> expected;
  for (int i = 1; i <= 500; ++i) expected.push_back(i);
  expected.push_back(0);
  // Capacity 1024 exceeds 500 sends, so no lag appears and every item arrives in order before the
  // close.
  EXPECT_EQ(seen, expected);
}

// An io_context executor that counts the handlers submitted to it from one
// chosen thread.
struct SubmissionCounter {
  // Set by the sending thread just before it sends; only handlers submitted from this thread are
  // counted.
  std::thread::id counted_thread;
  std::atomic<int> submitted{0};
};

class CountingExecutor {
 public:
  CountingExecutor(boost::asio::io_context& io, SubmissionCounter& counter)
      : inner_(io.get_executor()), counter_(&counter) {}

  template <typename Function>
  void execute(Function&& function) const {
    if (std::this_thread::get_id() == counter_->counted_thread) ++counter_->submitted;
    // Forwarding with blocking.never queues every handler on the io_context instead of running it
    // inline in the submitting thread.
    boost::asio::require(inner_, boost::asio::execution::blocking.never).execute(std::forward<Function>(function));
  }
  // Lets make_strand and co_spawn find the io_context behind this executor.
  boost::asio::io_context& query(boost::asio::execution::context_t) const noexcept { return inner_.context(); }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
    return boost::asio::execution::blocking.never;
  }
  // The executor already never blocks, so this requirement returns it unchanged.
  CountingExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }
  bool operator==(const CountingExecutor& other) const noexcept {
    return inner_ == other.inner_ && counter_ == other.counter_;
  }

 private:
  boost::asio::io_context::executor_type inner_;
  SubmissionCounter* counter_;
};

// An analyzer's thread sends to many subscribers, each waiting on its own
// strand: the send submits one handler from the sending thread, however many
// wait, and every subscriber still resumes on its own strand with the item.
TEST(Broadcast, SendToManyWaitingReceiversSubmitsOneHandlerFromTheSendingThread) {
  constexpr int kReceivers = 50;
  boost::asio::io_context io;
  SubmissionCounter counter;
  auto [sender, creation_receiver] = channel<int>(3);
  std::vector<int> seen(kReceivers, -1);
  std::atomic<int> off_strand{0};
  for (int i = 0; i < kReceivers; ++i) {
    // Each coroutine runs on its own strand over the counting executor, so its resumption must go
    // through that strand.
    auto strand = boost::asio::make_strand(CountingExecutor(io, counter));
    boost::asio::co_spawn(
        strand,
        [&, i, strand, receiver = sender.subscribe()]() mutable -> boost::asio::awaitable<void> {
          auto result = co_await receiver.recv();
          if (!strand.running_in_this_thread()) ++off_strand;
          seen[i] = outcome(result);
        },
        boost::asio::detached);
  }
  io.poll();  // every receiver is now parked
  ASSERT_EQ(seen, std::vector<int>(kReceivers, -1));

  std::thread analyzer([&] {
    counter.counted_thread = std::this_thread::get_id();
    // The send runs on a thread other than the io_context's, so its submissions are the only ones
    // counted.
    ASSERT_TRUE(sender.send(7).ok());
  });
  analyzer.join();
  // This executor does not count parked waits as work, so the first poll
  // left the context stopped.
  io.restart();
  io.poll();

  // One submission wakes all 50 waiting receivers.
  EXPECT_EQ(counter.submitted, 1);
  EXPECT_EQ(seen, std::vector<int>(kReceivers, 7));
  // Set by any coroutine that resumed off its own strand; 0 means each resumed on its strand.
  EXPECT_EQ(off_strand, 0);
}

}  // namespace
}  // namespace vorlo::broadcast
