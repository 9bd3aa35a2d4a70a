#include "wormhole/exchange.h"

#include <sodium.h>

#include <boost/asio/post.hpp>
#include <charconv>

#include "wormhole/crypto.h"
#include "wormhole/transit_wire.h"
#include "wormhole/words.h"

namespace wormhole {
namespace asio = boost::asio;

namespace {

// Peers post a handful of phases; more than this waiting out of order is abuse.
constexpr size_t kMaxPendingPhases = 16;
constexpr long kMaxPhase = 1000;
// How long a mailbox close may take before we stop waiting for the server.
constexpr auto kCloseWait = std::chrono::seconds(3);
// Peer texts shown to the user are cut to this length.
constexpr size_t kMaxPeerErrorText = 200;
// What a peer may have us hold before its key is confirmed: a version
// message is a few hundred bytes, and nothing else is readable before it.
constexpr size_t kMaxHeldBeforeKey = 64u << 10;

std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return ToHex(raw);
}

std::optional<long> PhaseNumber(const std::string& phase) {
  if (!IsDecimal(phase) || phase.size() > 6) return std::nullopt;
  long n = 0;
  std::from_chars(phase.data(), phase.data() + phase.size(), n);
  return n;
}

}  // namespace

Exchange::Exchange(asio::io_context& ioc, Config config, Role role, std::string input,
                   ExchangeEvents events, std::shared_ptr<Dialogue> dialogue,
                   std::string app_versions)
    : ioc_(ioc),
      config_(std::move(config)),
      role_(role),
      side_(RandomHex(5)),
      events_(std::move(events)),
      dialogue_(std::move(dialogue)),
      app_versions_(std::move(app_versions)),
      close_timer_(ioc),
      deadline_timer_(ioc) {
  if (role_ == Role::kSend) text_ = std::move(input);
  else code_ = std::move(input);
}

Exchange::~Exchange() {
  Wipe(key_);
  Wipe(code_);
}

void Exchange::Start() {
  if (role_ == Role::kReceive) {
    auto nameplate = NameplateOf(code_);
    if (!nameplate.ok()) return Finish(nameplate.error());
    nameplate_ = *nameplate;
    spake_.emplace(code_, config_.app_id);
  }
  auto url = ParseRelayUrl(config_.relay_url);
  if (!url.ok()) return Finish(url.error());
  session_ = std::make_shared<Session>(ioc_, weak_from_this());
  session_->Start(*url, SessionTimeouts{config_.connect_timeout, config_.ping_interval});
}

void Exchange::ArmDeadline(std::chrono::milliseconds timeout, const char* error) {
  deadline_timer_.expires_after(timeout);
  deadline_timer_.async_wait([self = shared_from_this(), error](boost::system::error_code ec) {
    if (!ec) self->Fail(Error(ErrorKind::kTimedOut, error));
  });
}

void Exchange::Cancel() {
  asio::post(ioc_, [self = shared_from_this()] { self->Fail(Cancelled()); });
}

void Exchange::Reject() {
  asio::post(ioc_, [self = shared_from_this()] {
    if (self->stage_ != Stage::kWaitReject) return;
    self->SendApp(EncodePeerError("transfer rejected"));
    self->CloseMailbox("happy", std::nullopt);
  });
}

void Exchange::OnOpen() {
  // A server that answers pings but not our requests is no better than
  // one that cannot be reached.
  ArmDeadline(config_.connect_timeout, "server did not answer: timed out");
  Send(BindMsg{config_.app_id, side_, config_.client_name, config_.client_version});
  if (role_ == Role::kSend) {
    Send(AllocateMsg{});
  } else {
    Send(ClaimMsg{nameplate_});
  }
}

void Exchange::OnFrame(std::string_view frame) {
  if (stage_ == Stage::kDone) return;
  auto msg = ParseServerMessage(frame);
  if (!msg.ok()) return Fail(msg.error());
  Handle(*msg);
}

void Exchange::OnFail(Error error) {
  if (stage_ == Stage::kClosing) return Finish(close_result_);
  Finish(std::move(error));
}

void Exchange::Send(const ClientMessage& msg) {
  if (session_) session_->Send(EncodeClientMessage(msg, RandomHex(2)));
}

void Exchange::Handle(const ServerMessage& msg) {
  const Error unexpected(ErrorKind::kProtocol, "unexpected server message");
  if (auto* m = std::get_if<WelcomeMsg>(&msg)) {
    if (!m->error.empty()) {
      return Fail(Error(ErrorKind::kRefused, "server refused: " + m->error.substr(0, kMaxPeerErrorText)));
    }
  } else if (auto* m = std::get_if<AllocatedMsg>(&msg)) {
    if (role_ != Role::kSend || code_given_) return Fail(unexpected);
    if (!IsDecimal(m->nameplate)) return Fail(Error(ErrorKind::kProtocol, "server gave a bad nameplate"));
    nameplate_ = m->nameplate;
    code_ = MakeRandomCode(nameplate_);
    spake_.emplace(code_, config_.app_id);
    Send(ClaimMsg{nameplate_});
    code_given_ = true;
    stage_ = Stage::kWaitPeer;
    ArmDeadline(config_.key_exchange_timeout, "timed out waiting for the peer");
    events_.on_code(code_);
  } else if (auto* m = std::get_if<ClaimedMsg>(&msg)) {
    if (!mailbox_.empty() || !spake_) return Fail(unexpected);
    mailbox_ = m->mailbox;
    stage_ = Stage::kWaitPeer;
    if (role_ == Role::kReceive) {
      ArmDeadline(config_.key_exchange_timeout, "timed out waiting for the peer");
    }
    Send(OpenMsg{mailbox_});
    Send(AddMsg{"pake", EncodePake(spake_->Start())});
  } else if (auto* m = std::get_if<MailboxMsg>(&msg)) {
    if (mailbox_.empty()) return Fail(unexpected);
    HandleMailbox(*m);
  } else if (std::holds_alternative<ClosedMsg>(msg)) {
    if (stage_ != Stage::kClosing) return Fail(Error(ErrorKind::kClosed, "server closed the mailbox"));
    Finish(close_result_);
  } else if (auto* m = std::get_if<ServerErrorMsg>(&msg)) {
    Fail(Error(ErrorKind::kRefused, "server error: " + m->error.substr(0, kMaxPeerErrorText)));
  }
  // Acks, "released", pongs and newer message types need nothing from us.
}

void Exchange::HandleMailbox(const MailboxMsg& msg) {
  if (msg.side == side_) {  // the server echoes our own messages
    if (msg.phase == "pake" && config_.on_pake_echoed_for_testing) config_.on_pake_echoed_for_testing();
    return;
  }
  if (stage_ == Stage::kClosing || stage_ == Stage::kWaitReject) return;
  if (peer_side_.empty()) {
    peer_side_ = msg.side;
  } else if (msg.side != peer_side_) {
    return;  // a third party in our mailbox gets no say
  }
  // Once the peer is in the mailbox the nameplate has done its job; giving
  // it back keeps the code from being redeemed a second time.
  if (!released_) {
    released_ = true;
    Send(ReleaseMsg{nameplate_});
  }
  if (msg.phase == "pake") return HandlePake(msg.body);
  if (msg.phase == "version") {
    if (key_.empty()) {
      if (stashed_version_) return Fail(Error(ErrorKind::kProtocol, "unexpected version message"));
      if (!Hold(msg.body.size())) return;
      stashed_version_ = msg.body;
      return;
    }
    return HandleVersion(msg.body);
  }
  auto phase = PhaseNumber(msg.phase);
  if (!phase) return;  // phases of later protocol versions
  if (*phase < next_rx_phase_ || *phase > kMaxPhase || pending_.count(*phase)) {
    return Fail(Error(ErrorKind::kProtocol, "unexpected peer message"));
  }
  if (pending_.size() >= kMaxPendingPhases) {
    return Fail(Error(ErrorKind::kFlooded, "too many peer messages"));
  }
  if (!versions_ok_ && !Hold(msg.body.size())) return;
  pending_[*phase] = msg.body;
  DeliverPhases();
}

bool Exchange::Hold(size_t bytes) {
  held_before_key_ += bytes;
  if (held_before_key_ <= kMaxHeldBeforeKey) return true;
  Fail(Error(ErrorKind::kFlooded, "peer sent too much before the key exchange"));
  return false;
}

std::string Exchange::SealOurs(const std::string& phase, std::string_view plaintext) const {
  std::string key = DerivePhaseKey(key_, side_, phase);
  std::string sealed = Seal(key, plaintext);
  Wipe(key);
  return sealed;
}

Result<std::string> Exchange::OpenTheirs(const std::string& phase, std::string_view sealed) const {
  std::string key = DerivePhaseKey(key_, peer_side_, phase);
  Result<std::string> plain = Open(key, sealed);
  Wipe(key);
  return plain;
}

void Exchange::HandlePake(const std::string& body) {
  if (!key_.empty()) return Fail(Error(ErrorKind::kProtocol, "unexpected key exchange message"));
  auto inbound = ParsePake(body);
  if (!inbound.ok()) return Fail(inbound.error());
  auto key = spake_->Finish(*inbound);
  // The secret scalar has done its job either way.
  spake_.reset();
  if (!key.ok()) return Fail(key.error());
  key_ = std::move(key).value();
  Send(AddMsg{"version", SealOurs("version", EncodeVersions(app_versions_))});
  if (stashed_version_) {
    std::string body = std::move(*stashed_version_);
    stashed_version_.reset();
    HandleVersion(body);
  }
}

void Exchange::HandleVersion(const std::string& body) {
  if (versions_ok_) return Fail(Error(ErrorKind::kProtocol, "unexpected version message"));
  // The first sealed message is where a mistyped code shows: the two sides
  // derived different keys, so nothing the peer seals opens here.
  auto plain = OpenTheirs("version", body);
  if (!plain.ok()) return CloseMailbox("scary", plain.error());
  auto versions = ParseVersions(*plain);
  if (!versions.ok()) return Fail(versions.error());
  versions_ok_ = true;
  // The peer holds the same key: from here on it may take its time.
  deadline_timer_.cancel();
  if (dialogue_ && dialogue_->OnKeyConfirmed(*this, *versions)) {
    // The dialogue speaks for us from here.
  } else if (role_ == Role::kSend) {
    SendApp(EncodeTextOffer(text_));
  } else {
    stage_ = Stage::kWaitOffer;
  }
  DeliverPhases();
}

void Exchange::DeliverPhases() {
  // Application messages count only after the version check, and in order.
  while (versions_ok_ && stage_ != Stage::kDone && stage_ != Stage::kClosing) {
    auto it = pending_.find(next_rx_phase_);
    if (it == pending_.end()) return;
    std::string phase = std::to_string(next_rx_phase_);
    auto plain = OpenTheirs(phase, it->second);
    pending_.erase(it);
    ++next_rx_phase_;
    if (!plain.ok()) return CloseMailbox("scary", plain.error());
    if (dialogue_ && dialogue_->OnPeerMessage(*this, *plain)) continue;
    auto msg = ParsePeerMessage(*plain);
    if (!msg.ok()) return Fail(msg.error());
    HandleApp(*msg);
  }
}

void Exchange::HandleApp(const PeerMessage& msg) {
  if (auto* m = std::get_if<PeerErrorMsg>(&msg)) {
    return CloseMailbox("errory", Error(ErrorKind::kRefused,
                                        "peer error: " + m->error.substr(0, kMaxPeerErrorText)));
  }
  if (std::holds_alternative<OtherPeerMsg>(msg)) return;
  if (role_ == Role::kSend) {
    auto* answer = std::get_if<AnswerMsg>(&msg);
    if (answer == nullptr) return Fail(Error(ErrorKind::kProtocol, "unexpected peer message"));
    if (!answer->text_ok) {
      return CloseMailbox("errory", Error(ErrorKind::kRefused, "peer did not accept the text"));
    }
    return CloseMailbox("happy", std::nullopt);
  }
  auto* offer = std::get_if<OfferMsg>(&msg);
  if (offer == nullptr || offer_given_ || held_text_) {
    return Fail(Error(ErrorKind::kProtocol, "unexpected peer message"));
  }
  if (offer->kind == OfferKind::kText) {
    // The answer goes out before the close, and the server handles both in
    // order, so "closed" means the peer can have its acknowledgement.
    SendApp(EncodeTextAnswer());
    held_text_ = *offer;
    return CloseMailbox("happy", std::nullopt);
  }
  offer_given_ = true;
  stage_ = Stage::kWaitReject;
  events_.on_offer(*offer);
}

void Exchange::SendApp(const std::string& plaintext) {
  std::string phase = std::to_string(next_tx_phase_++);
  Send(AddMsg{phase, SealOurs(phase, plaintext)});
}

void Exchange::CloseMailbox(const char* mood, std::optional<Error> result) {
  if (stage_ == Stage::kDone || stage_ == Stage::kClosing) return;
  stage_ = Stage::kClosing;
  close_result_ = std::move(result);
  if (!released_ && !nameplate_.empty()) {
    released_ = true;
    Send(ReleaseMsg{nameplate_});
  }
  Send(CloseMsg{mailbox_, mood});
  close_timer_.expires_after(kCloseWait);
  close_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec && self->stage_ == Stage::kClosing) self->Finish(self->close_result_);
  });
}

void Exchange::Fail(Error error) { Finish(std::move(error)); }

std::string Exchange::TransitKeyForPeer() const {
  return key_.empty() ? std::string() : TransitKey(key_, config_.app_id);
}

void Exchange::Finish(std::optional<Error> result) {
  if (stage_ == Stage::kDone) return;
  stage_ = Stage::kDone;
  close_timer_.cancel();
  deadline_timer_.cancel();
  if (session_) session_->Shutdown();
  if (role_ == Role::kSend && !code_given_) {
    code_given_ = true;
    events_.on_code(result ? *result : Error(ErrorKind::kClosed, "connection closed"));
  }
  if (role_ == Role::kReceive && !offer_given_) {
    offer_given_ = true;
    if (result) {
      events_.on_offer(*result);
    } else if (held_text_) {
      events_.on_offer(*held_text_);
    } else {
      events_.on_offer(Error(ErrorKind::kClosed, "connection closed"));
    }
  }
  events_.on_done(std::move(result));
}

}  // namespace wormhole
