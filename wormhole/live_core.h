// A live channel once connected, on the I/O thread: records in and out, the
// heartbeat that tells a silent connection from an idle one, and the end.
// Internal to the client: LiveChannel (live.h) posts onto it.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "wormhole/config.h"
#include "wormhole/error.h"
#include "wormhole/live_events.h"
#include "wormhole/transit.h"

namespace wormhole {

// Every member runs on the I/O thread, but Counts, which any thread may read.
class ChannelCore : public std::enable_shared_from_this<ChannelCore> {
 public:
  ChannelCore(boost::asio::io_context& ioc, std::shared_ptr<RecordPipe> pipe, const Config& config);

  // Takes the pipe's events and starts the heartbeat.
  void Begin();
  // The calls of LiveChannel, of the same names.
  void Start(LiveEvents events);
  void Send(std::string record);
  void SendFrom(std::function<std::string()> next);
  void Close();
  void CloseWhenSent();
  void PauseReadingForTesting(bool paused) { pipe_->PauseReadingForTesting(paused); }
  LiveTestCounts Counts() const {
    return {stream_looks_.load(std::memory_order_relaxed), heartbeats_.load(std::memory_order_relaxed)};
  }

 private:
  void OnRecord(std::string record);
  void Tick();
  void End(Error why);
  void Deliver();
  void Closing();
  void Write(const std::string& record);
  void Pump();

  struct Stream {
    std::function<std::string()> next;
    size_t bytes;  // a single record's, counted in streams_behind_
  };

  std::shared_ptr<RecordPipe> pipe_;
  boost::asio::steady_timer timer_;
  std::deque<Stream> streams_;
  size_t streams_behind_ = 0;
  const std::chrono::milliseconds limit_;
  const size_t max_record_;
  LiveEvents events_;
  std::deque<std::string> waiting_;
  size_t waiting_bytes_ = 0;
  std::optional<Error> end_;
  // closing_: no more records are taken (Close, CloseWhenSent); closed_:
  // the pipe is closing too, once the streams are out.
  bool ended_ = false, closing_ = false, closed_ = false;
  std::atomic<uint64_t> stream_looks_{0}, heartbeats_{0};
};

}  // namespace wormhole
