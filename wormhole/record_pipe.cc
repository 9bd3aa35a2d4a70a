// The chosen transit connection (transit.h): sealed records in and out.
#include "wormhole/transit.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace wormhole {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kReadChunk = 64u << 10;

}  // namespace

RecordPipe::RecordPipe(tcp::socket socket, const std::string& transit_key, bool sender,
                       size_t max_record)
    : socket_(std::move(socket)),
      sealer_(transit_key, sender),
      opener_(transit_key, sender, max_record),
      max_record_(max_record) {
  error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
}

RecordPipe::~RecordPipe() = default;

void RecordPipe::Start(Events events) {
  events_ = std::move(events);
  ReadNext();
}

void RecordPipe::ReadNext() {
  in_.resize(kReadChunk);
  reading_ = true;
  socket_.async_read_some(asio::buffer(in_), [self = shared_from_this()](error_code ec, size_t n) {
    self->reading_ = false;
    if (self->closed_) return;
    if (ec == asio::error::eof) return self->End(Error(ErrorKind::kClosed, "peer closed the connection"));
    if (ec) return self->End(Error(ErrorKind::kLost, "connection lost: " + ec.message()));
    self->last_read_ = std::chrono::steady_clock::now();
    self->opener_.Feed(std::string_view(self->in_.data(), n));
    while (!self->closed_) {
      auto record = self->opener_.Next();
      if (!record) break;
      if (!record->ok()) return self->End(record->error());
      // A pipe closing once its queue is sent still reads, and drops what comes.
      if (self->events_.on_record) self->events_.on_record(std::move(*record).value());
    }
    if (!self->closed_ && !self->reading_paused_) self->ReadNext();
  });
}

void RecordPipe::PauseReadingForTesting(bool paused) {
  reading_paused_ = paused;
  if (!paused && !reading_ && !closed_) ReadNext();
}

void RecordPipe::Send(std::string_view record) {
  if (closed_ || write_failed_) return;
  if (record.size() > max_record_) return End(Error(ErrorKind::kInvalid, "record too large to send"));
  outbox_.push_back(sealer_.Seal(record));
  queued_ += outbox_.back().size();
  WriteNext();
}

void RecordPipe::WhenQueuedBelow(size_t low, std::function<void()> drained) {
  if (closed_ || closed_when_sent_) return;
  drain_below_ = low;
  drained_ = std::move(drained);
  if (queued_ < low) {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Drained(); });
  }
}

void RecordPipe::Drained() {
  if (closed_ || !drained_ || queued_ >= drain_below_) return;
  auto drained = std::exchange(drained_, nullptr);
  drained();
}

void RecordPipe::CloseWhenSent(std::function<void()> closed) {
  closed_when_sent_ = std::move(closed);
  events_ = {};
  drained_ = nullptr;
  WriteNext();
}

void RecordPipe::WriteNext() {
  if (closed_ || writing_) return;
  if (outbox_.empty()) return;
  writing_ = true;
  asio::async_write(socket_, asio::buffer(outbox_.front()),
                    [self = shared_from_this()](error_code ec, size_t) {
                      self->writing_ = false;
                      if (self->closed_) return;
                      if (ec) {
                        // The peer's side is gone, but what it sent before
                        // may still wait to be read: the reader ends the pipe
                        // once that is in (or the line is dead both ways).
                        self->write_failed_ = true;
                        self->outbox_.clear();
                        self->queued_ = 0;
                        // Whoever waits for a short queue goes on; what it
                        // sends is dropped like the rest.
                        return self->Drained();
                      }
                      self->queued_ -= self->outbox_.front().size();
                      self->outbox_.pop_front();
                      self->WriteNext();
                      self->Drained();
                    });
}

void RecordPipe::End(Error why) {
  if (closed_) return;
  closed_ = true;
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The handlers may hold this pipe; letting go of them ends the cycle.
  Events events = std::move(events_);
  events_ = {};
  drained_ = nullptr;
  auto closed = std::move(closed_when_sent_);
  closed_when_sent_ = nullptr;
  if (events.on_closed) events.on_closed(std::move(why));
  if (closed) closed();
}

void RecordPipe::Close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->closed_when_sent_ = nullptr;
    if (self->closed_) return;
    self->closed_ = true;
    self->events_ = {};
    self->drained_ = nullptr;
    error_code ignored;
    self->socket_.shutdown(tcp::socket::shutdown_both, ignored);
    self->socket_.close(ignored);
  });
}

}  // namespace wormhole
