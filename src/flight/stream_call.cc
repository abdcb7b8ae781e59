#include "flight/stream_call.h"

#include <atomic>
#include <coroutine>
#include <deque>
#include <mutex>

#include "flight/grpc_failure.h"
#include "flight/reactor_disposal.h"
#include "runtime/home.h"
#include "runtime/runtime.h"

namespace orvane::flight {

class StreamReactor final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  enum class Event { Head, Read, Done };

  StreamReactor(std::vector<grpc::ByteBuffer> requests, ReadAhead read_ahead)
      : read_ahead_(read_ahead), pending_writes_(requests.begin(), requests.end()) {}

  void start(grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
             std::chrono::milliseconds head_timeout) {
    for (const auto& [name, value] : metadata) context_.AddMetadata(name, value);
    // Every request is known before the call starts: the headers go out in
    // the same write as the requests and the end of the write side, one
    // batch and one segment, rather than a write of their own that the
    // server is woken for before the request follows.
    context_.set_initial_metadata_corked(true);
    stub.PrepareBidiStreamingCall(&context_, method, grpc::StubOptions(), this);
    // Reads are also started from coroutines, outside gRPC's reactions, so
    // the call must not complete behind our back while none is outstanding.
    AddHold();
    write_next();
    head_timer_ = runtime::timers().schedule(runtime::TimerService::Clock::now() + head_timeout, [this] {
      time_out(kHeadTimeoutText);
    });
    // Nothing else runs on the call before StartCall.
    if (read_ahead_.at_start) {
      reading_ = true;
      StartRead(&incoming_);
    }
    StartCall();
  }

  // Called when the handle goes away.
  void abandon() {
    bool finished;
    {
      std::lock_guard lock(mutex_);
      finished = read_ended_;
    }
    if (!finished) context_.TryCancel();
    release_hold();
    release(false);
  }

  // Awaits one of the reactor's events: continues at once on this thread if
  // it has happened, else resumes on a worker thread when it does.
  auto wait_for(Event event) {
    struct Awaiter {
      StreamReactor& reactor;
      Event event;
      bool await_ready() { return false; }
      bool await_suspend(std::coroutine_handle<> waiting) {
        std::lock_guard lock(reactor.mutex_);
        if (reactor.happened(event)) return false;
        reactor.waiting_for_ = event;
        reactor.waiter_ = waiting;
        if (reactor.read_ahead_.home) reactor.waiter_home_ = runtime::Home::current();
        return true;
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this, event};
  }

  void cancel() { context_.TryCancel(); }

  runtime::Task<Result<Metadata, GrpcStatus>> head(runtime::Cancellation* cancellation) {
    runtime::Cancellation::Registration registration;
    if (cancellation) registration = cancellation->on_cancel([this] { cancel(); });
    co_await wait_for(Event::Head);
    bool ok;
    {
      std::lock_guard lock(mutex_);
      ok = head_ok_;
    }
    if (ok) co_return copy_metadata(context_.GetServerInitialMetadata());
    // gRPC reports the end only once every hold is gone, and no read will
    // come to release ours.
    {
      std::lock_guard lock(mutex_);
      read_ended_ = true;
    }
    release_hold();
    co_await wait_for(Event::Done);
    // A trailers-only answer with status OK is a stream without messages,
    // not a failure: read() reports its end.
    bool finished_ok;
    {
      std::lock_guard lock(mutex_);
      finished_ok = status_.ok();
    }
    if (finished_ok) co_return copy_metadata(context_.GetServerInitialMetadata());
    co_return fail(final_status());
  }

  runtime::Task<Result<std::optional<grpc::ByteBuffer>, GrpcStatus>> read(runtime::Cancellation* cancellation,
                                                                        std::chrono::milliseconds idle_limit) {
    runtime::Cancellation::Registration registration;
    if (cancellation) registration = cancellation->on_cancel([this] { cancel(); });
    std::optional<grpc::ByteBuffer> message;
    if (!take(message)) {
      if (idle_limit.count() > 0) start_idle_timer(idle_limit);
      co_await wait_for(Event::Read);
      stop_idle_timer();
      take(message);
    }
    if (message) co_return std::move(message);
    release_hold();
    co_await wait_for(Event::Done);
    std::lock_guard lock(mutex_);
    if (status_.ok()) co_return std::optional<grpc::ByteBuffer>();
    co_return fail(final_status());
  }

  bool timed_out() {
    std::lock_guard lock(mutex_);
    return timed_out_;
  }

  void OnReadInitialMetadataDone(bool ok) override {
    runtime::timers().cancel(head_timer_);
    std::lock_guard lock(mutex_);
    head_arrived_ = true;
    head_ok_ = ok;
    wake(Event::Head);
  }

  void OnReadDone(bool ok) override {
    stop_idle_timer();
    bool more = false;
    {
      std::lock_guard lock(mutex_);
      reading_ = false;
      if (ok) {
        const size_t length = incoming_.Length();
        ready_.emplace_back();
        ready_.back().message.Swap(&incoming_);
        ready_.back().length = length;
        ready_bytes_ += length;
        // A reader waiting takes this message at once, so the next one may
        // be read already, from here, rather than when the reader gets to it.
        more = may_read_more(waiter_ && waiting_for_ == Event::Read);
        if (more) reading_ = true;
      } else {
        read_ended_ = true;
      }
      wake(Event::Read);
    }
    // Outside the lock: gRPC may run OnReadDone before StartRead returns.
    if (more) StartRead(&incoming_);
    // No read will follow: the call may end as soon as gRPC has its status.
    if (!ok) release_hold();
  }

  void OnWriteDone(bool ok) override {
    // A failed write means the call is ending; OnDone reports why.
    if (ok) write_next();
  }

  void OnDone(const grpc::Status& status) override {
    runtime::timers().cancel(head_timer_);
    stop_idle_timer();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      status_ = status;
      // The end also answers a wait for the head or a read that can no
      // longer come.
      head_arrived_ = true;
      read_ended_ = true;
      if (waiter_) wake(waiting_for_);
    }
    release(true);
  }

 private:
  struct Arrived {
    grpc::ByteBuffer message;
    size_t length = 0;
  };

  // The next message if one is in, or the end if it has come (true, and
  // `message` empty); false when the reader has to wait, with a read
  // started if none was.
  bool take(std::optional<grpc::ByteBuffer>& message) {
    bool start = false;
    bool answered = true;
    {
      std::lock_guard lock(mutex_);
      if (!ready_.empty()) {
        message.emplace();
        message->Swap(&ready_.front().message);
        ready_bytes_ -= ready_.front().length;
        ready_.pop_front();
        start = ready_.size() <= read_ahead_.restart_at && may_read_more();
      } else if (!read_ended_) {
        answered = false;
        start = !reading_;
      }
      if (start) reading_ = true;
    }
    if (start) StartRead(&incoming_);
    return answered;
  }

  // Holds mutex_. `front_taken`: the oldest message is as good as taken.
  bool may_read_more(bool front_taken = false) const {
    if (reading_ || read_ended_) return false;
    const size_t waiting = ready_.size() - (front_taken ? 1 : 0);
    const size_t bytes = ready_bytes_ - (front_taken ? ready_.front().length : 0);
    return waiting < read_ahead_.messages && (read_ahead_.bytes == 0 || bytes < read_ahead_.bytes);
  }

  // Holds mutex_.
  bool happened(Event event) const {
    switch (event) {
      case Event::Head: return head_arrived_;
      case Event::Read: return !ready_.empty() || read_ended_;
      case Event::Done: return done_;
    }
    return false;
  }

  // Holds mutex_.
  void wake(Event event) {
    if (!waiter_ || waiting_for_ != event || !happened(event)) return;
    const std::coroutine_handle<> waiter = std::exchange(waiter_, {});
    const std::shared_ptr<runtime::Home> home = std::move(waiter_home_);
    const bool small = event != Event::Read || ready_.empty() || ready_.front().length <= kSmallMessage;
    if (home && small && home->resume(waiter)) return;
    runtime::post(waiter);
  }

  // Holds mutex_ (or reads after the end, when nothing writes it any more).
  GrpcStatus final_status() const { return to_grpc_status(status_, context_, timed_out_ ? &timeout_text_ : nullptr); }

  void time_out(std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (timed_out_) return;
      timed_out_ = true;
      timeout_text_ = std::move(text);
    }
    context_.TryCancel();
  }

  void start_idle_timer(std::chrono::milliseconds limit) {
    const auto id = runtime::timers().schedule(runtime::TimerService::Clock::now() + limit, [this, limit] {
      time_out("the server sent no message for " + std::to_string(limit.count()) + " ms (streamIdleTimeoutMs)");
    });
    std::lock_guard lock(mutex_);
    idle_timer_ = id;
  }

  void stop_idle_timer() {
    runtime::TimerService::TimerId id;
    {
      std::lock_guard lock(mutex_);
      id = std::exchange(idle_timer_, 0);
    }
    runtime::timers().cancel(id);
  }

  void write_next() {
    if (pending_writes_.empty()) {
      if (!writes_closed_) {
        writes_closed_ = true;
        StartWritesDone();
      }
      return;
    }
    current_write_ = std::move(pending_writes_.front());
    pending_writes_.pop_front();
    if (pending_writes_.empty()) {
      writes_closed_ = true;
      StartWriteLast(&current_write_, grpc::WriteOptions());
    } else {
      StartWrite(&current_write_);
    }
  }

  void release_hold() {
    if (!hold_released_.exchange(true)) RemoveHold();
  }

  // `from_grpc`: called from one of gRPC's reactions (OnDone).
  void release(bool from_grpc) {
    if (--references_ > 0) return;
    dispose_reactor(this, from_grpc);
  }

  grpc::ClientContext context_;
  std::mutex mutex_;
  std::coroutine_handle<> waiter_;
  std::shared_ptr<runtime::Home> waiter_home_;  // of the thread the waiter waited on
  Event waiting_for_ = Event::Done;
  bool head_arrived_ = false;
  bool head_ok_ = false;
  // Messages read and not yet taken, oldest first, and their bytes.
  std::deque<Arrived> ready_;
  size_t ready_bytes_ = 0;
  bool reading_ = false;     // a StartRead is outstanding (into incoming_)
  bool read_ended_ = false;  // no message will come any more
  bool done_ = false;
  grpc::Status status_;
  grpc::ByteBuffer incoming_;
  const ReadAhead read_ahead_;
  std::deque<grpc::ByteBuffer> pending_writes_;
  grpc::ByteBuffer current_write_;
  bool writes_closed_ = false;
  runtime::TimerService::TimerId head_timer_ = 0;
  runtime::TimerService::TimerId idle_timer_ = 0;  // guarded by mutex_
  bool timed_out_ = false;                         // guarded by mutex_
  std::string timeout_text_;                       // guarded by mutex_
  std::atomic<bool> hold_released_{false};
  std::atomic<int> references_{2};  // the handle and gRPC's OnDone
};

StreamCall::StreamCall(grpc::GenericStub& stub, const std::string& method, const Metadata& metadata,
                       std::vector<grpc::ByteBuffer> requests, std::chrono::milliseconds head_timeout,
                       ReadAhead read_ahead)
    : reactor_(new StreamReactor(std::move(requests), read_ahead)) {
  reactor_->start(stub, method, metadata, head_timeout);
}

StreamCall::~StreamCall() { reactor_->abandon(); }

runtime::Task<Result<Metadata, GrpcStatus>> StreamCall::head(runtime::Cancellation* cancellation) {
  return reactor_->head(cancellation);
}

runtime::Task<Result<std::optional<grpc::ByteBuffer>, GrpcStatus>> StreamCall::read(
    runtime::Cancellation* cancellation, std::chrono::milliseconds idle_limit) {
  return reactor_->read(cancellation, idle_limit);
}

void StreamCall::cancel() { reactor_->cancel(); }

bool StreamCall::timed_out() const { return reactor_->timed_out(); }

}  // namespace orvane::flight
