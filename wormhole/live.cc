#include "wormhole/live.h"

#include <sodium.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "wormhole/live_core.h"
#include "wormhole/transfer.h"

namespace wormhole {
namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr char kLiveOffer[] = R"({"offer":{"live-v1":{}}})";
constexpr char kLiveAck[] = R"({"answer":{"live_ack":"ok"}})";
constexpr char kNoLiveAck[] = "peer did not answer the live offer: timed out";

std::string OurVersions() { return json{{kLiveAbility, json::object()}}.dump(); }

json Parse(const std::string& text) { return json::parse(text, nullptr, /*allow_exceptions=*/false); }

bool StatesAbility(const std::string& app_versions) {
  json j = Parse(app_versions);
  return j.is_object() && j.contains(kLiveAbility);
}

// {"offer": {"live-v1": ...}} or {"answer": {"live_ack": "ok"}}
bool Is(const std::string& plain, const char* outer, const char* inner, const char* value = nullptr) {
  json j = Parse(plain);
  if (!j.is_object() || !j.contains(outer) || !j[outer].is_object()) return false;
  const json& o = j[outer];
  if (!o.contains(inner)) return false;
  return value == nullptr || (o[inner].is_string() && o[inner].get<std::string>() == value);
}

Result<TransitSettings> SettingsOf(const Config& config) {
  TransitSettings settings;
  settings.direct = config.transit_direct;
  settings.connect_timeout = config.transit_timeout;
  settings.max_record = config.live_max_record;
  settings.local_peers_for_testing = config.transit_local_peers_for_testing;
  if (!config.transit_helper.empty()) {
    auto relay = ParseTransitHelper(config.transit_helper);
    if (!relay.ok()) return relay.error();
    settings.relays.push_back(*relay);
  }
  return settings;
}

}  // namespace

// Speaks for a host or a guest in the exchange: the ability in the version
// message, the offer of a channel and its acknowledgement, the hints, and
// then the transit connection.
class LiveDialogue : public Dialogue, public std::enable_shared_from_this<LiveDialogue> {
 public:
  LiveDialogue(bool host, const Config& config, Result<TransitSettings> settings)
      : host_(host), config_(config), settings_(std::move(settings)) {}

  void Bind(Transfer* transfer) { transfer_ = transfer; }

  bool OnKeyConfirmed(Exchange& ex, const std::string& app_versions) override {
    // A guest waits for the host's offer; a peer without the ability gets a copy.
    if (!host_ || !StatesAbility(app_versions) || !settings_.ok()) return false;
    Begin(ex);
    ex.SendApp(kLiveOffer);
    // A guest that never answers must not keep our listening socket open:
    // the exchange fails, and LiveResult::Wait, woken by that, lets go of
    // the connector and with it the socket.
    ex.ArmDeadline(config_.live_ack_timeout, kNoLiveAck);
    return true;
  }

  bool OnPeerMessage(Exchange& ex, const std::string& plain) override {
    if (auto hints = ParseTransitHints(plain)) {
      peer_ = *hints;
      return true;
    }
    if (host_ && connector_ && Is(plain, "answer", "live_ack", "ok")) {
      ex.CancelDeadline();
      Connect(ex);
      return true;
    }
    if (!host_ && !connector_ && Is(plain, "offer", "live-v1")) {
      if (!settings_.ok()) {
        ex.SendApp(EncodePeerError("cannot edit live: " + settings_.error().text()));
        ex.CloseMailbox("errory", settings_.error());
        return true;
      }
      ex.OfferTaken();
      Begin(ex);
      ex.SendApp(kLiveAck);
      Connect(ex);
      return true;
    }
    // Everything else (a text offer, an answer to one, an error) is the
    // text exchange's.
    return false;
  }

  // Whether the transit connection is being looked for: from then on the
  // exchange's end says nothing, and only the connection's outcome counts.
  bool connecting() const { return connecting_.load(); }
  // Set on the I/O thread before the pipe is handed over.
  std::shared_ptr<ChannelCore> core() const { return core_; }
  std::string path() const { return path_; }

  void CancelConnector() {
    if (connector_) connector_->Cancel();
  }

  // Lets go of what was made on the I/O thread's io_context, once that
  // thread has ended and before the io_context goes.
  void Release() {
    core_.reset();
    connector_.reset();
  }

 private:
  void Begin(Exchange& ex) {
    connector_ = std::make_shared<TransitConnector>(ex.ioc(), host_, *settings_);
    ex.SendApp(EncodeTransitMessage(connector_->Listen()));
  }

  void Connect(Exchange& ex) {
    std::string key = ex.TransitKeyForPeer();
    connecting_ = true;
    ex.CloseMailbox("happy", std::nullopt);
    connector_->Connect(std::move(key), peer_,
                        [self = shared_from_this(), &ioc = ex.ioc()](auto pipe) {
                          if (pipe.ok()) {
                            self->path_ = (*pipe)->path();
                            self->core_ = std::make_shared<ChannelCore>(ioc, *pipe, self->config_);
                            self->core_->Begin();
                          }
                          self->transfer_->SetPipe(std::move(pipe));
                        });
  }

  const bool host_;
  const Config config_;
  const Result<TransitSettings> settings_;
  Transfer* transfer_ = nullptr;  // owns the exchange that owns us
  TransitHints peer_;
  std::shared_ptr<TransitConnector> connector_;
  std::shared_ptr<ChannelCore> core_;
  std::string path_;
  std::atomic<bool> connecting_{false};
};

// The exchange, its dialogue and its I/O thread, from the code to the end
// of the channel.
class LiveLink {
 public:
  LiveLink(const Config& config, bool host, std::string input)
      : dialogue_(std::make_shared<LiveDialogue>(host, config, SettingsOf(config))),
        transfer_(std::make_unique<Transfer>(config,
                                             host ? Exchange::Role::kSend : Exchange::Role::kReceive,
                                             std::move(input), dialogue_, OurVersions())) {
    dialogue_->Bind(transfer_.get());
  }

  ~LiveLink() {
    on_stop_.reset();
    if (!transfer_) return;
    Post([](LiveDialogue& d) {
      d.CancelConnector();
      if (auto core = d.core()) core->CloseWhenSent();
    });
    transfer_->CancelAndJoin();
    dialogue_->Release();
  }

  void Start(std::stop_token stop) {
    transfer_->Start(stop);
    on_stop_.emplace(stop, CancelOnStop{this});
  }

  Transfer& transfer() { return *transfer_; }
  LiveDialogue& dialogue() { return *dialogue_; }

  // Runs `f` with the dialogue on the I/O thread.
  template <typename F>
  void Post(F f) {
    asio::post(transfer_->ioc(), [d = dialogue_, f = std::move(f)]() mutable { f(*d); });
  }

  // For a text or file offer: the exchange goes on without us.
  std::unique_ptr<Transfer> TakeTransfer() {
    on_stop_.reset();
    return std::move(transfer_);
  }

 private:
  struct CancelOnStop {
    LiveLink* link;
    void operator()() const {
      link->Post([](LiveDialogue& d) { d.CancelConnector(); });
    }
  };

  std::shared_ptr<LiveDialogue> dialogue_;
  std::unique_ptr<Transfer> transfer_;
  std::optional<std::stop_callback<CancelOnStop>> on_stop_;
};

// ---- LiveChannel ----

LiveChannel::LiveChannel(std::unique_ptr<LiveLink> link) : link_(std::move(link)) {}

LiveChannel::~LiveChannel() = default;  // the link closes the channel and joins

void LiveChannel::Start(Events events) {
  link_->Post([events = std::move(events)](LiveDialogue& d) mutable {
    if (auto core = d.core()) core->Start(std::move(events));
  });
}

void LiveChannel::Send(std::string record) {
  link_->Post([record = std::move(record)](LiveDialogue& d) mutable {
    if (auto core = d.core()) core->Send(std::move(record));
  });
}

void LiveChannel::SendFrom(std::function<std::string()> next) {
  link_->Post([next = std::move(next)](LiveDialogue& d) mutable {
    if (auto core = d.core()) core->SendFrom(std::move(next));
  });
}

void LiveChannel::Close() {
  link_->Post([](LiveDialogue& d) {
    if (auto core = d.core()) core->Close();
  });
}

void LiveChannel::CloseWhenSent() {
  link_->Post([](LiveDialogue& d) {
    if (auto core = d.core()) core->CloseWhenSent();
  });
}

std::string LiveChannel::path() const { return link_->dialogue().path(); }

void LiveChannel::PauseReadingForTesting(bool paused) {
  link_->Post([paused](LiveDialogue& d) {
    if (auto core = d.core()) core->PauseReadingForTesting(paused);
  });
}

LiveChannel::TestCounts LiveChannel::CountsForTesting() const {
  auto core = link_->dialogue().core();
  return core ? core->Counts() : TestCounts{};
}

// ---- the host ----

LiveResult::LiveResult(std::unique_ptr<LiveLink> link) : link_(std::move(link)) {}
LiveResult::LiveResult(LiveResult&&) noexcept = default;
LiveResult& LiveResult::operator=(LiveResult&&) noexcept = default;
LiveResult::~LiveResult() = default;

Result<LiveJoin> LiveResult::Wait() {
  if (!link_) return Error(ErrorKind::kClosed, "connection closed");
  Transfer& transfer = link_->transfer();
  auto progress = transfer.WaitProgress();
  if (!progress.pipe && !link_->dialogue().connecting()) {
    // The peer could not take a channel and was sent the text instead.
    std::optional<Error> done = transfer.WaitDone();
    link_.reset();
    if (done) return *done;
    return LiveJoin{nullptr};
  }
  auto pipe = transfer.WaitPipe();
  if (!pipe.ok()) {
    link_.reset();
    return pipe.error();
  }
  return LiveJoin{std::make_shared<LiveChannel>(std::move(link_))};
}

Result<LiveStarted> OfferLive(std::stop_token stop, std::string_view copy_text, const Config& config) {
  if (sodium_init() < 0) return Error(ErrorKind::kUnavailable, "crypto library unavailable");
  auto link = std::make_unique<LiveLink>(config, /*host=*/true, std::string(copy_text));
  link->Start(std::move(stop));
  auto code = link->transfer().WaitCode();
  if (!code.ok()) {
    link->transfer().WaitDone();
    return code.error();
  }
  return LiveStarted{std::move(code).value(), LiveResult(std::move(link))};
}

// ---- the guest ----

Result<LiveGuest> JoinLive(std::stop_token stop, std::string_view code, const Config& config) {
  auto link = std::make_unique<LiveLink>(config, /*host=*/false, std::string(code));
  link->Start(std::move(stop));
  Transfer& transfer = link->transfer();
  auto progress = transfer.WaitProgress();
  if (progress.pipe || link->dialogue().connecting()) {
    auto pipe = transfer.WaitPipe();
    if (!pipe.ok()) return pipe.error();
    return LiveGuest{std::make_shared<LiveChannel>(std::move(link)), nullptr};
  }
  return LiveGuest{nullptr, link->TakeTransfer()};
}

}  // namespace wormhole
