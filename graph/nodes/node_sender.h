#pragma once
// A node's own sender of its broadcast channel. Consumers subscribe through it
// while the node runs; once the node ends it is closed, so the channel closes
// as soon as the node's workers have dropped their senders too, and every
// consumer ends by itself.

#include <cstddef>
#include <mutex>
#include <optional>

#include "common/broadcast.h"

namespace vorlo {

template <typename T>
class NodeSender {
 public:
  explicit NodeSender(std::size_t capacity) : sender_(broadcast::channel<T>(capacity).first) {}

  // A receiver of every item sent from now on; after close() one that is
  // told at once that the channel closed.
  broadcast::Receiver<T> subscribe() const {
    std::lock_guard lock(mutex_);
    if (sender_) return sender_->subscribe();
    return broadcast::channel<T>(1).second;  // its only sender is already gone
  }

  // A further sender for a worker; nothing once closed.
  std::optional<broadcast::Sender<T>> clone() const {
    std::lock_guard lock(mutex_);
    return sender_;
  }

  void close() {
    std::optional<broadcast::Sender<T>> closing;
    std::lock_guard lock(mutex_);
    closing.swap(sender_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<broadcast::Sender<T>> sender_;
};

}  // namespace vorlo
