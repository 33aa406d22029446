/*
 * Bridges grpc++ generic callback calls to the router. For each call grpc++ asks the service for a
 * `CallReactor`. The reactor copies the client metadata into a shared `GrpcCall`, reads one
 * request message, and dispatches it under the method name. Handlers then queue writes and a
 * finish on `GrpcCall`, which keeps at most one grpc++ operation outstanding. It picks the next
 * step under its mutex and issues it outside the mutex. The reactor's write-done, cancel and done
 * callbacks drive that queue. After `OnDone` the reactor deletes itself and `GrpcCall` drops its
 * pointer to it.
 */
#include "net/rpc/grpc_transport.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <grpcpp/support/byte_buffer.h>

namespace vorlo {
namespace {

class CallReactor;

// The call as handlers hold it. It may outlive its reactor: once grpc++ is
// done with the call, every operation fails or does nothing.
class GrpcCall final : public Call {
 public:
  GrpcCall(CallReactor* reactor, Metadata metadata)
      : reactor_(reactor), metadata_(std::move(metadata)) {}

  const Metadata& metadata() const override { return metadata_; }
  void send_message(std::string message, std::function<void(bool)> done) override;
  void finish(RpcStatus status) override;
  void on_done(std::function<void()> callback) override;

  // From the reactor's callbacks.
  void write_done(bool ok);
  void cancelled();
  void call_over();

 private:
  // What `next_step_locked` decides under the lock, carried out of it to be run by `run`.
  struct Step {
    enum Kind { none, write, finish } kind = none;
    std::string message;
    RpcStatus status;
  };
  Step next_step_locked();
  void run(Step step);
  // The client is gone: fail what waits, make sure grpc++ gets its Finish,
  // and tell the on_done listeners.
  void abandon();

  std::mutex mutex_;
  CallReactor* reactor_;  // null once grpc++ is done with the call
  bool writing_ = false;
  bool finishing_ = false;
  bool over_ = false;
  // Messages waiting behind the outstanding write, each with its completion callback.
  std::deque<std::pair<std::string, std::function<void(bool)>>> queued_;
  // The callback of the write grpc++ currently holds; `write_done` takes it.
  std::function<void(bool)> in_flight_;
  // The status a handler asked for; it is sent only once `queued_` is empty and no write is out.
  std::optional<RpcStatus> pending_finish_;
  std::vector<std::function<void()>> on_done_;
  Metadata metadata_;
};

class CallReactor final : public grpc::ServerGenericBidiReactor {
 public:
  CallReactor(grpc::GenericCallbackServerContext* context, std::shared_ptr<const Router> router)
      : context_(context), router_(std::move(router)) {
    Metadata metadata;
    for (const auto& [key, value] : context->client_metadata()) {
      metadata.add(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
    }
    call_ = std::make_shared<GrpcCall>(this, std::move(metadata));
    // Each call reads exactly one request message.
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      // No request message arrived, so the handler gets an error instead of bytes.
      router_->dispatch(context_->method(), call_, err(internal_error("Missing request message.")));
      return;
    }
    std::vector<grpc::Slice> slices;
    std::string bytes;
    // If `Dump` fails, `bytes` stays empty and is dispatched as it is.
    if (request_.Dump(&slices).ok()) {
      for (const auto& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
    }
    router_->dispatch(context_->method(), call_, std::move(bytes));
  }

  void OnWriteDone(bool ok) override { call_->write_done(ok); }

  void OnCancel() override { call_->cancelled(); }

  // `call_over` clears `reactor_` before the reactor deletes itself, so the `GrpcCall` it leaves
  // behind issues no more operations.
  void OnDone() override {
    call_->call_over();
    delete this;
  }

  void write(const std::string& message) {
    grpc::Slice slice(message);
    // `response_` must stay alive until `OnWriteDone`; it can be reused because only one write is
    // out at a time.
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWrite(&response_);
  }

  void finish(const RpcStatus& status) {
    // The status code is passed on as its number.
    Finish(grpc::Status(static_cast<grpc::StatusCode>(status.code), status.message));
  }

 private:
  grpc::GenericCallbackServerContext* context_;
  std::shared_ptr<const Router> router_;
  std::shared_ptr<GrpcCall> call_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
};

void GrpcCall::send_message(std::string message, std::function<void(bool)> done) {
  std::unique_lock lock(mutex_);
  // Once the call is over or a finish has been requested, new messages fail. `done(false)` runs
  // outside the lock.
  if (over_ || finishing_ || pending_finish_) {
    lock.unlock();
    done(false);
    return;
  }
  queued_.emplace_back(std::move(message), std::move(done));
  // `write_done` will pick this message up when the current write completes.
  if (writing_) return;
  Step step = next_step_locked();
  lock.unlock();
  run(std::move(step));
}

// Queued messages go first; the finish is issued only after the queue is empty, so every write
// precedes the status.
GrpcCall::Step GrpcCall::next_step_locked() {
  if (queued_.empty()) {
    if (pending_finish_ && !finishing_) {
      finishing_ = true;
      return {Step::finish, {}, *pending_finish_};
    }
    return {};
  }
  auto [message, done] = std::move(queued_.front());
  queued_.pop_front();
  writing_ = true;
  in_flight_ = std::move(done);
  return {Step::write, std::move(message), {}};
}

// Runs outside the lock: grpc++ may complete operations inline. The reactor
// is alive here, since it is deleted only after the Finish issued below.
void GrpcCall::run(Step step) {
  if (step.kind == Step::write) reactor_->write(step.message);
  if (step.kind == Step::finish) reactor_->finish(step.status);
}

void GrpcCall::write_done(bool ok) {
  std::function<void(bool)> done;
  Step step;
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
    done = std::move(in_flight_);
    // The next step is taken only after a successful write while the reactor lives; a failed write
    // leads to `abandon` below.
    if (ok && reactor_ != nullptr) step = next_step_locked();
  }
  bool abandoned;
  {
    std::lock_guard lock(mutex_);
    // A cancel during the write made `abandon` skip `Finish` because `writing_` was set. Now that
    // `writing_` is false, calling `abandon` again issues it.
    abandoned = over_;
  }
  run(std::move(step));
  if (done) done(ok);
  if (!ok || abandoned) abandon();
}

void GrpcCall::cancelled() { abandon(); }

// `finishing_` guards `Finish`, so repeated calls issue at most one, and later calls find the
// lists already empty.
void GrpcCall::abandon() {
  std::vector<std::function<void()>> callbacks;
  std::deque<std::pair<std::string, std::function<void(bool)>>> unsent;
  Step step;
  {
    std::lock_guard lock(mutex_);
    over_ = true;
    callbacks.swap(on_done_);
    unsent.swap(queued_);
    // grpc++ completes the call only after Finish; a write still in flight
    // comes back failed and lands here again.
    if (reactor_ != nullptr && !writing_ && !finishing_) {
      finishing_ = true;
      step = {Step::finish, {}, {StatusCode::cancelled, "cancelled"}};
    }
  }
  run(std::move(step));
  // Callbacks run outside the lock so they can call back into this object.
  for (auto& [message, done] : unsent) done(false);
  for (auto& callback : callbacks) callback();
}

void GrpcCall::finish(RpcStatus status) {
  std::unique_lock lock(mutex_);
  // Only the first finish counts; later ones are ignored.
  if (over_ || finishing_ || pending_finish_) return;
  pending_finish_ = std::move(status);
  // A write is out, so `write_done` will issue the finish once the queue drains.
  if (writing_) return;
  Step step = next_step_locked();
  lock.unlock();
  run(std::move(step));
}

// A listener added after the call is over runs at once.
void GrpcCall::on_done(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!over_) {
      on_done_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void GrpcCall::call_over() {
  {
    std::lock_guard lock(mutex_);
    reactor_ = nullptr;
  }
  abandon();
}

}  // namespace

grpc::ServerGenericBidiReactor* GrpcGenericService::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  // The reactor owns itself until `OnDone` deletes it.
  return new CallReactor(context, router_);
}

}  // namespace vorlo
