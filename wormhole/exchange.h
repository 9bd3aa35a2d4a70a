// One wormhole exchange from the client's side: binding to the rendezvous
// server, the nameplate and mailbox, the key agreement, the version check and
// the text offer with its answer. A sender allocates the nameplate and makes
// the code; a receiver claims the nameplate of a code it was given.
//
// Threading: every member function except Cancel() and Reject() runs on the
// I/O thread of `ioc`; those two post onto it and may be called from any
// thread. No member needs a lock. The events below are called on the I/O
// thread, each at most once, on_done always last.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "wormhole/config.h"
#include "wormhole/rendezvous.h"
#include "wormhole/spake2.h"
#include "wormhole/wire.h"

namespace wormhole {

class Exchange;

// What an exchange carries, in place of the text offer, once both sides hold
// the same key. Called on the I/O thread.
class Dialogue {
 public:
  virtual ~Dialogue() = default;
  // The peer's version message opened and parsed; `app_versions` is the
  // JSON text of its "app_versions" object ("{}" when it had none). False
  // leaves the exchange to go on as a text exchange (a sender offers its text).
  virtual bool OnKeyConfirmed(Exchange& exchange, const std::string& app_versions) = 0;
  // One application message from the peer, in phase order. False leaves it
  // to the text exchange.
  virtual bool OnPeerMessage(Exchange& exchange, const std::string& plaintext) = 0;
};

struct ExchangeEvents {
  std::function<void(Result<std::string>)> on_code;  // sender: the code, or why there is none
  std::function<void(Result<OfferMsg>)> on_offer;    // receiver: the peer's offer, or why none came
  std::function<void(std::optional<Error>)> on_done;  // the exchange is over
};

class Exchange : public SessionListener, public std::enable_shared_from_this<Exchange> {
 public:
  enum class Role { kSend, kReceive };

  // `input` is the text to send, or the code to redeem. A dialogue sees
  // the exchange first once the key is confirmed.
  Exchange(boost::asio::io_context& ioc, Config config, Role role, std::string input,
           ExchangeEvents events, std::shared_ptr<Dialogue> dialogue = nullptr,
           std::string app_versions = "{}");
  ~Exchange() override;

  void Start();   // I/O thread
  void Cancel();  // any thread
  void Reject();  // any thread; for a file or directory offer

  // For the dialogue, on the I/O thread:
  void SendApp(const std::string& plaintext);
  // Closes the mailbox and finishes once the server confirms, or after a short wait.
  void CloseMailbox(const char* mood, std::optional<Error> result);
  // Abandons the exchange at once.
  void Fail(Error error);
  // The key for the transit connection; empty before the key agreement.
  std::string TransitKeyForPeer() const;
  const Config& config() const { return config_; }
  boost::asio::io_context& ioc() { return ioc_; }
  // The dialogue has taken the peer's offer: no offer event follows.
  void OfferTaken() { offer_given_ = true; }
  // Bounds what follows with `timeout`, failing with `error` (a time-out)
  // when it runs out; replaces the deadline before, and ends with the exchange.
  void ArmDeadline(std::chrono::milliseconds timeout, const char* error);
  void CancelDeadline() { deadline_timer_.cancel(); }

 private:
  enum class Stage { kStart, kWaitPeer, kWaitOffer, kWaitReject, kClosing, kDone };

  void OnOpen() override;
  void OnFrame(std::string_view frame) override;
  void OnFail(Error error) override;

  void Handle(const ServerMessage& msg);
  void HandleMailbox(const MailboxMsg& msg);
  void HandlePake(const std::string& body);
  void HandleVersion(const std::string& body);
  void HandleApp(const PeerMessage& msg);
  void DeliverPhases();
  // Seals `plaintext` as our message of `phase`, or opens the peer's; the
  // phase key is wiped after use.
  std::string SealOurs(const std::string& phase, std::string_view plaintext) const;
  Result<std::string> OpenTheirs(const std::string& phase, std::string_view sealed) const;
  // Holds a peer message that cannot be read yet; fails the exchange when
  // an unconfirmed peer has sent more than it may.
  bool Hold(size_t bytes);
  void Send(const ClientMessage& msg);
  void Finish(std::optional<Error> result);

  // Constant after construction.
  boost::asio::io_context& ioc_;
  const Config config_;
  const Role role_;
  const std::string side_;
  ExchangeEvents events_;
  const std::shared_ptr<Dialogue> dialogue_;
  const std::string app_versions_;

  // I/O thread only.
  std::string text_;  // sender: the text to offer
  std::string code_, nameplate_, mailbox_;
  std::optional<Spake2Symmetric> spake_;
  std::string key_;  // the shared key; wiped when the exchange ends
  std::string peer_side_;
  std::optional<std::string> stashed_version_;
  std::map<long, std::string> pending_;  // peer phase → sealed body, until deliverable
  size_t held_before_key_ = 0;            // bytes held for the peer before versions_ok_
  long next_rx_phase_ = 0;
  long next_tx_phase_ = 0;
  bool versions_ok_ = false;
  bool released_ = false;
  bool code_given_ = false;
  bool offer_given_ = false;
  std::optional<OfferMsg> held_text_;  // receiver: delivered once the mailbox is closed
  std::optional<Error> close_result_;
  Stage stage_ = Stage::kStart;
  std::shared_ptr<Session> session_;
  boost::asio::steady_timer close_timer_;
  boost::asio::steady_timer deadline_timer_;
};

}  // namespace wormhole
