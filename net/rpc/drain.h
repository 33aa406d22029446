#pragma once
// Tracks the open HTTP/1.1 connections of the gRPC front so a graceful
// shutdown can stop taking new calls and wait for the running ones.

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>

#include "common/event.h"

namespace vorlo {

class Drain {
 public:
  // A connection holds a Ticket for its lifetime.
  class Ticket {
   public:
    explicit Ticket(std::shared_ptr<Drain> drain) : drain_(std::move(drain)) { drain_->enter(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { drain_->leave(); }

   private:
    std::shared_ptr<Drain> drain_;
  };

  bool draining() const { return draining_.load(); }

  // A connection waits for its next request on `socket`. When draining has
  // begun (or begins meanwhile) its reading side is shut, so the wait ends at
  // once as if the client had closed. Returns false when already draining.
  bool waiting_idle(int socket) {
    std::lock_guard lock(mutex_);
    if (draining_) return false;
    idle_sockets_.insert(socket);
    return true;
  }

  // The wait for a request is over; call before the socket is closed.
  void done_waiting(int socket) {
    std::lock_guard lock(mutex_);
    idle_sockets_.erase(socket);
  }

  // From now on connections close after their current call, idle ones at
  // once; `idle` is set once none is left.
  void start() {
    std::lock_guard lock(mutex_);
    draining_ = true;
    for (int socket : idle_sockets_) ::shutdown(socket, SHUT_RD);
    if (open_ == 0) idle_.set();
  }

  const Event& idle() const { return idle_; }

 private:
  void enter() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--open_ == 0 && draining_) idle_.set();
  }

  std::mutex mutex_;
  std::atomic<bool> draining_{false};
  std::size_t open_ = 0;
  std::set<int> idle_sockets_;
  Event idle_;
};

}  // namespace vorlo
