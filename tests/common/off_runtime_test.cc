#include "common/off_runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace vorlo {
namespace {

using namespace std::chrono_literals;

// Runs `task` on a one-thread io_context of its own and returns what it gave.
template <typename T>
T run_on_own_context(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

// A gate that blocking work waits on, opened by the test.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(OffRuntime, WorkThatAnswersInTimeGivesItsValue) {
  const auto caller = std::this_thread::get_id();
  auto value = run_on_own_context(run_off_runtime(
      [caller] { return std::string(std::this_thread::get_id() == caller ? "runtime" : "own thread"); }, 5s));
  EXPECT_EQ(value, std::optional<std::string>("own thread"));
}

TEST(OffRuntime, HungWorkGivesNothingAtTheDeadlineAndTheRuntimeKeepsServing) {
  auto gate = std::make_shared<Gate>();
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  // The value's destructor tells when the late value is dropped, off the runtime.
  struct Late {
    explicit Late(std::shared_ptr<std::atomic<bool>> flag) : dropped(std::move(flag)) {}
    ~Late() { *dropped = true; }
    std::shared_ptr<std::atomic<bool>> dropped;
  };

  boost::asio::io_context io;
  auto hung = boost::asio::co_spawn(
      io,
      run_off_runtime(
          [gate, dropped] {
            gate->opened.wait();
            return std::make_shared<Late>(dropped);
          },
          200ms),
      boost::asio::use_future);
  // Another task on the same one-thread context completes meanwhile.
  auto other = boost::asio::co_spawn(
      io, []() -> boost::asio::awaitable<int> { co_return 7; }, boost::asio::use_future);
  const auto started = std::chrono::steady_clock::now();
  io.run();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_EQ(other.get(), 7);
  EXPECT_FALSE(hung.get().has_value());
  EXPECT_FALSE(*dropped);

  gate->open.set_value();
  for (int i = 0; i < 200 && !*dropped; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(*dropped);
}

// A value whose moved-from husk, dropped on the worker thread, lingers there.
struct Lingering {
  static inline std::thread::id test_thread;
  Lingering() = default;
  Lingering(Lingering&& other) noexcept { other.moved_from = true; }
  ~Lingering() {
    if (moved_from && std::this_thread::get_id() != test_thread) std::this_thread::sleep_for(100ms);
  }
  bool moved_from = false;
};

TEST(OffRuntime, TheWorkerThreadOutlivingTheCallersContextTouchesNothingOfIt) {
  // The worker is still busy after its caller's context is gone: anything of
  // that context it still held would be freed by then.
  Lingering::test_thread = std::this_thread::get_id();
  for (int round = 0; round < 3; ++round) {
    EXPECT_TRUE(run_on_own_context(run_off_runtime([] { return Lingering{}; }, 5s)).has_value());
  }
  // Lets the last worker finish before the process ends.
  std::this_thread::sleep_for(400ms);
}

TEST(OffRuntime, TooManyStuckJobsAreRefusedAtOnceUntilTheyFinish) {
  auto gate = std::make_shared<Gate>();
  boost::asio::io_context io;
  std::vector<std::future<std::optional<int>>> stuck;
  for (std::size_t i = 0; i < kMaxThreadsOffRuntime; ++i) {
    stuck.push_back(boost::asio::co_spawn(
        io, run_off_runtime([gate] { return gate->opened.wait(), 1; }, 50ms), boost::asio::use_future));
  }
  io.run();
  for (auto& job : stuck) EXPECT_FALSE(job.get().has_value());

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_on_own_context(run_off_runtime([] { return 2; }, 5s)).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);

  gate->open.set_value();
  std::optional<int> later;
  for (int i = 0; i < 200 && !later; ++i) {
    later = run_on_own_context(run_off_runtime([] { return 3; }, 5s));
    if (!later) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(later, 3);
}

}  // namespace
}  // namespace vorlo
