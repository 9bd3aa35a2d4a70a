// The running side of one exchange, shared by the text calls and the live
// session: an io_context, the I/O thread that runs it, and the hand-over of
// the exchange's events to the calling thread. Internal to the client.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "wormhole/exchange.h"
#include "wormhole/transit.h"

namespace wormhole {

// One running exchange: its io_context, the I/O thread that runs it, and the
// hand-over of the exchange's events to the calling thread.
//
// Constant after construction: ioc_, exchange_. The owning (calling) thread
// alone starts and joins thread_ and registers on_stop_. mu_ guards the
// event fields below it.
class Transfer {
 public:
  Transfer(const Config& config, Exchange::Role role, std::string input,
           std::shared_ptr<Dialogue> dialogue = nullptr, std::string app_versions = "{}") {
    ExchangeEvents events;
    events.on_code = [this](Result<std::string> code) { Set(code_, std::move(code)); };
    events.on_offer = [this](Result<OfferMsg> offer) { Set(offer_, std::move(offer)); };
    events.on_done = [this](std::optional<Error> result) { Set(done_, std::move(result)); };
    exchange_ = std::make_shared<Exchange>(ioc_, config, role, std::move(input), std::move(events),
                                           std::move(dialogue), std::move(app_versions));
  }

  ~Transfer() {
    exchange_->Cancel();  // a no-op when the exchange has already ended
    Join();
  }

  // Runs the exchange on a thread of its own, watched by `stop`.
  void Start(std::stop_token stop) {
    boost::asio::post(ioc_, [ex = exchange_] { ex->Start(); });
    thread_ = std::thread([this] { ioc_.run(); });
    on_stop_.emplace(std::move(stop), CancelOnStop{exchange_});
  }

  Result<std::string> WaitCode() { return WaitFor(code_); }
  Result<OfferMsg> WaitOffer() { return WaitFor(offer_); }
  std::optional<Error> WaitDone() {
    auto done = WaitFor(done_);
    Join();
    return done;
  }
  // A live channel's connection, handed over by its dialogue.
  void SetPipe(Result<std::shared_ptr<RecordPipe>> pipe) { Set(pipe_, std::move(pipe)); }
  Result<std::shared_ptr<RecordPipe>> WaitPipe() { return WaitFor(pipe_); }
  // Whichever has come once the first of them has: the peer's offer, a
  // channel's connection, the end of the exchange.
  struct Progress {
    std::optional<Result<OfferMsg>> offer;
    std::optional<Result<std::shared_ptr<RecordPipe>>> pipe;
    std::optional<std::optional<Error>> done;
  };
  Progress WaitProgress() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return offer_ || pipe_ || done_; });
    return Progress{offer_, pipe_, done_};
  }
  void Reject() { exchange_->Reject(); }
  boost::asio::io_context& ioc() { return ioc_; }
  // Ends the exchange if it still runs and waits for the I/O thread, which
  // stops once nothing is left to do on it; the io_context stays, so what
  // was made on it can be let go of before it.
  void CancelAndJoin() {
    exchange_->Cancel();
    Join();
  }

 private:
  struct CancelOnStop {
    std::shared_ptr<Exchange> exchange;
    void operator()() const { exchange->Cancel(); }
  };

  template <typename T>
  void Set(std::optional<T>& slot, T value) {
    std::lock_guard<std::mutex> lock(mu_);
    slot.emplace(std::move(value));
    cv_.notify_all();
  }

  template <typename T>
  T WaitFor(std::optional<T>& slot) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return slot.has_value(); });
    return *slot;
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
    // The callback may post a cancel while it is being unregistered; the
    // io_context, destroyed after it, simply drops that handler.
    on_stop_.reset();
  }

  boost::asio::io_context ioc_;
  std::shared_ptr<Exchange> exchange_;
  std::thread thread_;
  std::optional<std::stop_callback<CancelOnStop>> on_stop_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<std::string>> code_;     // GUARDED_BY(mu_)
  std::optional<Result<OfferMsg>> offer_;       // GUARDED_BY(mu_)
  std::optional<std::optional<Error>> done_;    // GUARDED_BY(mu_)
  std::optional<Result<std::shared_ptr<RecordPipe>>> pipe_;  // GUARDED_BY(mu_)
};

}  // namespace wormhole
