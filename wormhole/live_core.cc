#include "wormhole/live_core.h"

namespace wormhole {
namespace asio = boost::asio;

namespace {

// What may wait unread: records before Start, and ours the peer has not taken.
constexpr size_t kMaxWaiting = 64u << 20;
// How long a closing channel waits for its last records to be written.
constexpr auto kCloseWait = std::chrono::seconds(2);
// A stream of records (SendFrom) is written as the peer reads: the next is
// taken once fewer bytes than this wait in the write queue. The pipe says
// when that is so; nothing looks meanwhile.
constexpr size_t kStreamAhead = 1u << 20;

Error NotReading() { return Error(ErrorKind::kNotReading, "the peer is not taking what we send"); }

}  // namespace

ChannelCore::ChannelCore(asio::io_context& ioc, std::shared_ptr<RecordPipe> pipe, const Config& config)
    : pipe_(std::move(pipe)),
      timer_(ioc),
      limit_(config.live_silence_limit),
      max_record_(config.live_max_record) {}

void ChannelCore::Begin() {
  std::weak_ptr<ChannelCore> weak = weak_from_this();
  pipe_->Start({[weak](std::string record) {
                  if (auto self = weak.lock()) self->OnRecord(std::move(record));
                },
                [weak](Error why) {
                  if (auto self = weak.lock()) self->End(std::move(why));
                }});
  Tick();
}

void ChannelCore::Start(LiveEvents events) {
  if (closing_) return;
  events_ = std::move(events);
  while (!waiting_.empty() && !closing_ && events_.on_record) {
    std::string record = std::move(waiting_.front());
    waiting_.pop_front();
    events_.on_record(std::move(record));
  }
  waiting_bytes_ = 0;
  if (end_) Deliver();
}

void ChannelCore::Send(std::string record) {
  if (ended_ || closing_ || record.empty() || record.size() > max_record_) return;
  if (streams_.empty()) return Write(record);
  // Behind a stream still going out: it keeps its place.
  streams_behind_ += record.size();
  if (streams_behind_ > kMaxWaiting) return End(NotReading());
  const size_t bytes = record.size();
  streams_.push_back({[r = std::move(record)]() mutable { return std::exchange(r, {}); }, bytes});
}

void ChannelCore::SendFrom(std::function<std::string()> next) {
  if (ended_ || closing_) return;
  streams_.push_back({std::move(next), 0});
  Pump();
}

void ChannelCore::Close() {
  closed_ = closing_ = true;
  events_ = {};
  streams_.clear();
  timer_.cancel();
  pipe_->Close();
}

void ChannelCore::CloseWhenSent() {
  if (closed_ || ended_) return Close();
  if (closing_) return;
  closing_ = true;
  events_ = {};
  // A peer that takes nothing does not keep us.
  timer_.expires_after(kCloseWait);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec) return;
    self->closed_ = true;
    self->streams_.clear();
    self->pipe_->Close();
  });
  if (streams_.empty()) Closing();
}

void ChannelCore::OnRecord(std::string record) {
  if (record.empty()) return;  // the peer's heartbeat
  if (events_.on_record) return events_.on_record(std::move(record));
  waiting_bytes_ += record.size();
  if (waiting_bytes_ > kMaxWaiting) return End(Error(ErrorKind::kFlooded,
                                                     "the peer sent too much at once"));
  waiting_.push_back(std::move(record));
}

// Says something every third of the limit, and gives up on a peer that
// has said nothing for the whole of it.
void ChannelCore::Tick() {
  timer_.expires_after(limit_ / 3);
  timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->ended_ || self->closing_) return;
    if (std::chrono::steady_clock::now() - self->pipe_->last_read() >= self->limit_) {
      return self->End(Error(ErrorKind::kLost, "connection lost"));
    }
    self->pipe_->Send("");
    self->heartbeats_.fetch_add(1, std::memory_order_relaxed);
    self->Tick();
  });
}

void ChannelCore::End(Error why) {
  if (ended_ || closed_) return;
  ended_ = true;
  streams_.clear();
  timer_.cancel();
  pipe_->Close();
  end_ = std::move(why);
  if (events_.on_end) Deliver();
}

void ChannelCore::Deliver() {
  auto on_end = std::move(events_.on_end);
  Error why = *end_;
  events_ = {};
  if (on_end) on_end(std::move(why));
}

// Writes what is left, then waits for the peer's end.
void ChannelCore::Closing() {
  closed_ = true;
  pipe_->CloseWhenSent([self = shared_from_this()] { self->timer_.cancel(); });
}

void ChannelCore::Write(const std::string& record) {
  if (pipe_->queued() > kMaxWaiting) return End(NotReading());
  pipe_->Send(record);
}

// Moves the streams' records into the write queue while it is short.
void ChannelCore::Pump() {
  stream_looks_.fetch_add(1, std::memory_order_relaxed);
  while (!streams_.empty() && !ended_ && !closed_) {
    if (pipe_->queued() >= kStreamAhead) {
      pipe_->WhenQueuedBelow(kStreamAhead, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->Pump();
      });
      return;
    }
    std::string record = streams_.front().next();
    if (record.empty()) {
      streams_behind_ -= streams_.front().bytes;
      streams_.pop_front();
      continue;
    }
    if (record.size() <= max_record_) Write(record);
  }
  if (streams_.empty() && closing_ && !closed_ && !ended_) Closing();
}

}  // namespace wormhole
