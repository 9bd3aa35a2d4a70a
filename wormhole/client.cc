/*
 * Turns the stages of a running exchange into blocking calls. A send starts a Transfer, waits for
 * its code and hands the still running exchange to a SendResult, whose Wait collects the outcome.
 * A receive waits for the offer, then either finishes the exchange, for a text, or passes it on
 * inside the Incoming so that Reject can end it. Whoever holds the unique_ptr owns the exchange;
 * an empty one means there is nothing left to wait for or reject.
 */
#include "wormhole/client.h"

#include <sodium.h>

#include "wormhole/live.h"
#include "wormhole/transfer.h"
#include "wormhole/words.h"

namespace wormhole {

SendResult::SendResult(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here and not in the header, where Transfer is only declared: destroying what a
// unique_ptr holds needs the complete type.
SendResult::SendResult(SendResult&&) noexcept = default;
SendResult& SendResult::operator=(SendResult&&) noexcept = default;
SendResult::~SendResult() = default;

std::optional<SendOutcome> SendResult::Wait() {
  // Null after an earlier Wait or a move, so an outcome is delivered only once.
  if (!transfer_) return std::nullopt;
  std::optional<Error> error = transfer_->WaitDone();
  transfer_.reset();
  return SendOutcome{std::move(error)};
}

Result<SendStarted> SendText(std::stop_token stop, std::string_view text, const Config& config) {
  if (sodium_init() < 0) return Error(ErrorKind::kUnavailable, "crypto library unavailable");
  auto transfer = std::make_unique<Transfer>(config, Exchange::Role::kSend, std::string(text));
  transfer->Start(std::move(stop));
  auto code = transfer->WaitCode();
  if (!code.ok()) {
    // The outcome is dropped because the error from WaitCode is the one reported.
    transfer->WaitDone();
    return code.error();
  }
  return SendStarted{std::move(code).value(), SendResult(std::move(transfer))};
}

Incoming::Incoming(IncomingKind kind, std::string text, uint64_t size,
                   std::unique_ptr<Transfer> transfer, std::shared_ptr<LiveChannel> live)
    : kind_(kind),
      text_(std::move(text)),
      size_(size),
      transfer_(std::move(transfer)),
      live_(std::move(live)) {}
Incoming::Incoming(Incoming&&) noexcept = default;
Incoming& Incoming::operator=(Incoming&&) noexcept = default;
Incoming::~Incoming() = default;

Result<Incoming> Receive(std::stop_token stop, std::string_view code, const Config& config) {
  if (sodium_init() < 0) return Error(ErrorKind::kUnavailable, "crypto library unavailable");
  // A malformed code fails here, before any connection is made.
  auto nameplate = NameplateOf(code);
  if (!nameplate.ok()) return nameplate.error();
  std::unique_ptr<Transfer> transfer;
  if (config.live) {
    auto joined = JoinLive(std::move(stop), code, config);
    if (!joined.ok()) return joined.error();
    if (joined->channel) return Incoming(IncomingKind::kLive, "", 0, nullptr, std::move(joined->channel));
    // With no channel, the joined exchange goes through the same offer handling as one started
    // here.
    transfer = std::move(joined->transfer);
  } else {
    transfer = std::make_unique<Transfer>(config, Exchange::Role::kReceive, std::string(code));
    transfer->Start(std::move(stop));
  }
  // A text has fully arrived once the exchange has ended; a file or
  // directory offer keeps the exchange open until it is rejected.
  auto offer = transfer->WaitOffer();
  if (!offer.ok()) {
    transfer->WaitDone();
    return offer.error();
  }
  OfferMsg& o = *offer;
  if (o.kind == OfferKind::kText) {
    transfer->WaitDone();
    // No transfer is kept, so Reject on a text answers "nothing to reject".
    return Incoming(IncomingKind::kText, std::move(o.text), o.size, nullptr);
  }
  IncomingKind kind = o.kind == OfferKind::kFile ? IncomingKind::kFile : IncomingKind::kDirectory;
  return Incoming(kind, std::move(o.text), o.size, std::move(transfer));
}

// Moving empties live_, so a second call returns null.
std::shared_ptr<LiveChannel> TakeLive(Incoming& incoming) { return std::move(incoming.live_); }

std::optional<Error> Reject(Incoming& incoming) {
  if (!incoming.transfer_) return Error(ErrorKind::kInvalid, "nothing to reject");
  incoming.transfer_->Reject();
  std::optional<Error> result = incoming.transfer_->WaitDone();
  // Ends ownership here, so a second Reject gets kInvalid instead of rejecting again.
  incoming.transfer_.reset();
  return result;
}

}  // namespace wormhole
