// A client of the Magic Wormhole protocol for text messages: send a text and
// get a one-time code, or redeem a code and get the peer's text. File and
// directory offers are recognised and can only be rejected.
//
// Each call makes a client of its own with one I/O thread, which ends when
// the exchange ends; nothing is shared between calls, and several may run at
// once. Every blocking wait watches the caller's stop_token: a stop request,
// from any thread, abandons the exchange within a few milliseconds and the
// cause reads "cancelled".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "wormhole/config.h"
#include "wormhole/error.h"

namespace wormhole {

class Transfer;  // one running exchange; internal

// How a send ended: the peer acknowledged the text when `error` is empty.
struct SendOutcome {
  std::optional<Error> error;
};

// The one-shot result of a send: delivers exactly one outcome, then is closed.
// Dropping it without waiting abandons the exchange.
class SendResult {
 public:
  explicit SendResult(std::unique_ptr<Transfer> transfer);
  SendResult(SendResult&&) noexcept;
  SendResult& operator=(SendResult&&) noexcept;
  ~SendResult();

  // Blocks until the peer has acknowledged the text or the exchange failed.
  // std::nullopt when the result is closed without an outcome (also on any
  // call after the first).
  std::optional<SendOutcome> Wait();

 private:
  std::unique_ptr<Transfer> transfer_;
};

struct SendStarted {
  std::string code;  // "<nameplate>-<word>-<word>"
  SendResult result;
};

// Connects, has the server allocate a nameplate, makes the code and returns;
// key agreement, version exchange, the offer and the peer's answer go on in
// the background, watched by `stop` until the outcome is delivered.
Result<SendStarted> SendText(std::stop_token stop, std::string_view text,
                             const Config& config = Config{});

enum class IncomingKind { kText, kFile, kDirectory, kLive };

class LiveChannel;

// What the peer offered. A text has fully arrived and been acknowledged; a
// file or directory offer stays open until Reject() or destruction.
class Incoming {
 public:
  Incoming(IncomingKind kind, std::string text, uint64_t size,
           std::unique_ptr<Transfer> transfer, std::shared_ptr<LiveChannel> live = nullptr);
  Incoming(Incoming&&) noexcept;
  Incoming& operator=(Incoming&&) noexcept;
  ~Incoming();

  IncomingKind kind() const { return kind_; }
  // The text itself (bytes as sent), or the offered file's or directory's name.
  const std::string& text() const { return text_; }
  // Bytes in the text, file or directory.
  uint64_t size() const { return size_; }

 private:
  friend std::optional<Error> Reject(Incoming& incoming);
  friend std::shared_ptr<LiveChannel> TakeLive(Incoming& incoming);
  IncomingKind kind_;
  std::string text_;
  uint64_t size_;
  std::unique_ptr<Transfer> transfer_;  // only for an open file or directory offer
  std::shared_ptr<LiveChannel> live_;    // only for kLive, until taken
};

// Redeems `code` ("<decimal nameplate>-<words>"), runs the key agreement
// with the whole code as the password and waits for the peer's offer.
Result<Incoming> Receive(std::stop_token stop, std::string_view code,
                         const Config& config = Config{});

// Tells the peer that a file or directory offer is refused and ends the
// exchange; waits a few seconds at most. std::nullopt when the peer was told.
std::optional<Error> Reject(Incoming& incoming);

// With Config::live set, Receive states the ability to take a live channel
// (live.h), and a host's offer of one arrives as an Incoming of kind kLive;
// this takes its channel.
std::shared_ptr<LiveChannel> TakeLive(Incoming& incoming);

}  // namespace wormhole
