#include "wormhole/client.h"

#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wormhole/exchange.h"
#include "wormhole/words.h"

namespace wormhole {

// One running exchange: its io_context, the I/O thread that runs it, and the
// hand-over of the exchange's events to the calling thread.
//
// Constant after construction: ioc_, exchange_. The owning (calling) thread
// alone starts and joins thread_ and registers on_stop_. mu_ guards the
// event fields below it.
class Transfer {
 public:
  Transfer(const Config& config, Exchange::Role role, std::string input) {
    ExchangeEvents events;
    events.on_code = [this](Result<std::string> code) { Set(code_, std::move(code)); };
    events.on_offer = [this](Result<OfferMsg> offer) { Set(offer_, std::move(offer)); };
    events.on_done = [this](std::optional<Error> result) { Set(done_, std::move(result)); };
    exchange_ = std::make_shared<Exchange>(ioc_, config, role, std::move(input), std::move(events));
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
  void Reject() { exchange_->Reject(); }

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
};

SendResult::SendResult(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
SendResult::SendResult(SendResult&&) noexcept = default;
SendResult& SendResult::operator=(SendResult&&) noexcept = default;
SendResult::~SendResult() = default;

std::optional<SendOutcome> SendResult::Wait() {
  if (!transfer_) return std::nullopt;
  std::optional<Error> error = transfer_->WaitDone();
  transfer_.reset();
  return SendOutcome{std::move(error)};
}

Result<SendStarted> SendText(std::stop_token stop, std::string_view text, const Config& config) {
  if (sodium_init() < 0) return Error("crypto library unavailable");
  auto transfer = std::make_unique<Transfer>(config, Exchange::Role::kSend, std::string(text));
  transfer->Start(std::move(stop));
  auto code = transfer->WaitCode();
  if (!code.ok()) {
    transfer->WaitDone();
    return code.error();
  }
  return SendStarted{std::move(code).value(), SendResult(std::move(transfer))};
}

Incoming::Incoming(IncomingKind kind, std::string text, uint64_t size,
                   std::unique_ptr<Transfer> transfer)
    : kind_(kind), text_(std::move(text)), size_(size), transfer_(std::move(transfer)) {}
Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&&) noexcept = default;
Incoming::~Incoming() = default;

Result<Incoming> Receive(std::stop_token stop, std::string_view code, const Config& config) {
  if (sodium_init() < 0) return Error("crypto library unavailable");
  // A malformed code fails here, before any connection is made.
  auto nameplate = NameplateOf(code);
  if (!nameplate.ok()) return nameplate.error();
  auto transfer = std::make_unique<Transfer>(config, Exchange::Role::kReceive, std::string(code));
  transfer->Start(std::move(stop));
  auto offer = transfer->WaitOffer();
  if (!offer.ok()) {
    transfer->WaitDone();
    return offer.error();
  }
  OfferMsg& o = *offer;
  if (o.kind == OfferKind::kText) {
    transfer->WaitDone();
    return Incoming(IncomingKind::kText, std::move(o.text), o.size, nullptr);
  }
  IncomingKind kind = o.kind == OfferKind::kFile ? IncomingKind::kFile : IncomingKind::kDirectory;
  return Incoming(kind, std::move(o.text), o.size, std::move(transfer));
}

std::optional<Error> Reject(Incoming& incoming) {
  if (!incoming.transfer_) return Error("nothing to reject");
  incoming.transfer_->Reject();
  std::optional<Error> result = incoming.transfer_->WaitDone();
  incoming.transfer_.reset();
  return result;
}

}  // namespace wormhole
