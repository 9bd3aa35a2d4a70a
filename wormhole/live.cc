#include "wormhole/live.h"

#include <sodium.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <deque>
#include <nlohmann/json.hpp>

#include "wormhole/transfer.h"

namespace wormhole {
namespace asio = boost::asio;
using nlohmann::json;

namespace {

constexpr char kLiveOffer[] = R"({"offer":{"live-v1":{}}})";
constexpr char kLiveAck[] = R"({"answer":{"live_ack":"ok"}})";
constexpr char kNoLiveAck[] = "peer did not answer the live offer: timed out";
// What may wait unread: records before Start, and ours the peer has not taken.
constexpr size_t kMaxWaiting = 64u << 20;
// How long a closing channel waits for its last records to be written.
constexpr auto kCloseWait = std::chrono::seconds(2);
// A stream of records (SendFrom) is written as the peer reads: the next is
// taken once fewer bytes than this wait in the write queue. The pipe says
// when that is so; nothing looks meanwhile.
constexpr size_t kStreamAhead = 1u << 20;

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

// The channel once connected, on the I/O thread: records in and out, the
// heartbeat that tells a silent connection from an idle one, the end.
class ChannelCore : public std::enable_shared_from_this<ChannelCore> {
 public:
  ChannelCore(asio::io_context& ioc, std::shared_ptr<RecordPipe> pipe, const Config& config)
      : pipe_(std::move(pipe)),
        timer_(ioc),
        limit_(config.live_silence_limit),
        max_record_(config.live_max_record) {}

  void Begin() {
    std::weak_ptr<ChannelCore> weak = weak_from_this();
    pipe_->Start({[weak](std::string record) {
                    if (auto self = weak.lock()) self->OnRecord(std::move(record));
                  },
                  [weak](Error why) {
                    if (auto self = weak.lock()) self->End(std::move(why));
                  }});
    Tick();
  }

  void Start(LiveChannel::Events events) {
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

  void Send(std::string record) {
    if (ended_ || closing_ || record.empty() || record.size() > max_record_) return;
    if (streams_.empty()) return Write(record);
    // Behind a stream still going out: it keeps its place.
    streams_behind_ += record.size();
    if (streams_behind_ > kMaxWaiting) return End(Error(ErrorKind::kNotReading, "the peer is not taking what we send"));
    const size_t bytes = record.size();
    streams_.push_back({[r = std::move(record)]() mutable { return std::exchange(r, {}); }, bytes});
  }

  void SendFrom(std::function<std::string()> next) {
    if (ended_ || closing_) return;
    streams_.push_back({std::move(next), 0});
    Pump();
  }

  void PauseReadingForTesting(bool paused) { pipe_->PauseReadingForTesting(paused); }
  LiveChannel::TestCounts Counts() const {
    return {stream_looks_.load(std::memory_order_relaxed), heartbeats_.load(std::memory_order_relaxed)};
  }

  void Close() {
    closed_ = closing_ = true;
    events_ = {};
    streams_.clear();
    timer_.cancel();
    pipe_->Close();
  }

  void CloseWhenSent() {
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

 private:
  void OnRecord(std::string record) {
    if (record.empty()) return;  // the peer's heartbeat
    if (events_.on_record) return events_.on_record(std::move(record));
    waiting_bytes_ += record.size();
    if (waiting_bytes_ > kMaxWaiting) return End(Error(ErrorKind::kFlooded, "the peer sent too much at once"));
    waiting_.push_back(std::move(record));
  }

  // Says something every third of the limit, and gives up on a peer that
  // has said nothing for the whole of it.
  void Tick() {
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

  void End(Error why) {
    if (ended_ || closed_) return;
    ended_ = true;
    streams_.clear();
    timer_.cancel();
    pipe_->Close();
    end_ = std::move(why);
    if (events_.on_end) Deliver();
  }

  void Deliver() {
    auto on_end = std::move(events_.on_end);
    Error why = *end_;
    events_ = {};
    if (on_end) on_end(std::move(why));
  }

  // Writes what is left, then waits for the peer's end.
  void Closing() {
    closed_ = true;
    pipe_->CloseWhenSent([self = shared_from_this()] { self->timer_.cancel(); });
  }

  void Write(const std::string& record) {
    if (pipe_->queued() > kMaxWaiting) return End(Error(ErrorKind::kNotReading, "the peer is not taking what we send"));
    pipe_->Send(record);
  }

  // Moves the streams' records into the write queue while it is short.
  void Pump() {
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

  struct Stream {
    std::function<std::string()> next;
    size_t bytes;  // a single record's, counted in streams_behind_
  };

  std::shared_ptr<RecordPipe> pipe_;
  asio::steady_timer timer_;
  std::deque<Stream> streams_;
  size_t streams_behind_ = 0;
  const std::chrono::milliseconds limit_;
  const size_t max_record_;
  LiveChannel::Events events_;
  std::deque<std::string> waiting_;
  size_t waiting_bytes_ = 0;
  std::optional<Error> end_;
  // closing_: no more records are taken (Close, CloseWhenSent); closed_:
  // the pipe is closing too, once the streams are out.
  bool ended_ = false, closing_ = false, closed_ = false;
  std::atomic<uint64_t> stream_looks_{0}, heartbeats_{0};
};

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
