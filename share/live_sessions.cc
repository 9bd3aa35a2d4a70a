#include "share/live_sessions.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "share/share_payload.h"

namespace jotwick::share {
namespace {

// Why a session ended, as "live:end" names it; the page words each.
constexpr char kYouStopped[] = "you_stopped";
constexpr char kPeerStopped[] = "peer_stopped";
constexpr char kLost[] = "lost";
constexpr char kRefused[] = "refused";
constexpr char kRecordTooLarge[] = "record_too_large";
constexpr char kTooManySections[] = "too_many_sections";
constexpr char kTabTooLarge[] = "tab_too_large";
constexpr char kTooManyRecords[] = "too_many_records";
constexpr char kTooManyBytes[] = "too_many_bytes";
constexpr char kNotReading[] = "not_reading";

// What the channel's end means for the person at the keyboard. A peer that
// stops says so first ({"t":"bye"}); a connection that closes without it was
// lost (the peer's program ended, the relay went away).
std::string WhyEnded(const wormhole::Error& cause) {
  switch (cause.kind()) {
    case wormhole::ErrorKind::kLost:
    case wormhole::ErrorKind::kClosed:
      return kLost;
    case wormhole::ErrorKind::kFlooded:
      return kTooManyBytes;
    case wormhole::ErrorKind::kNotReading:
      return kNotReading;
    case wormhole::ErrorKind::kTooLarge:
      return kRecordTooLarge;
    default:
      return kRefused;
  }
}

const char* Refused(share::LiveRefusal why) {
  switch (why) {
    case share::LiveRefusal::kTooManySections:
      return kTooManySections;
    case share::LiveRefusal::kTabTooLarge:
      return kTabTooLarge;
    case share::LiveRefusal::kNotARecord:
      break;
  }
  return kRefused;
}

}  // namespace

class LiveSession {
 public:
  LiveSession(bool host, std::string our_name, std::shared_ptr<wormhole::LiveChannel> channel)
      : host(host), our_name(std::move(our_name)), channel(std::move(channel)) {}

  const bool host;
  const std::string our_name;
  const std::shared_ptr<wormhole::LiveChannel> channel;

  // Guarded by LiveSessions::mu_.
  std::string id;     // the tab; empty for a guest until its tab exists
  std::string title;  // host: the tab's title when it was shared
  bool begun = false;  // host: the text went out
  bool ended = false;

  // The channel's I/O thread only.
  std::optional<share::LiveHello> host_hello;  // guest: the host's hello
  std::string text;                           // guest: the host's text so far
  bool tab_made = false;
  std::chrono::steady_clock::time_point window_start{};
  int window_records = 0;
  // Bytes the peer may still send at once: fills at kBytesPerSecond up to
  // kBurstBytes.
  double byte_budget = LiveSessions::kBurstBytes;
  std::chrono::steady_clock::time_point budget_at = std::chrono::steady_clock::now();
};

LiveSessions::LiveSessions(SharedTabs& workspace, ShareEvents& events, size_t max_record)
    : workspace_(workspace), events_(events), max_record_(max_record) {}

LiveSessions::~LiveSessions() { StopAll(); }

void LiveSessions::Listen(const std::shared_ptr<LiveSession>& s) {
  std::weak_ptr<LiveSession> weak = s;
  s->channel->Start({[this, weak](std::string record) {
                       if (auto self = weak.lock()) OnRecord(self, std::move(record));
                     },
                     [this, weak](wormhole::Error why) {
                       if (auto self = weak.lock()) OnEnd(self, WhyEnded(why));
                     }});
}

void LiveSessions::HostJoined(std::string id, std::string title, std::string name,
                              std::shared_ptr<wormhole::LiveChannel> channel) {
  auto s = std::make_shared<LiveSession>(true, std::move(name), std::move(channel));
  std::shared_ptr<LiveSession> replaced;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    s->id = id;
    s->title = std::move(title);
    // One session per tab: a second share of a live tab replaces the first.
    for (auto& other : sessions_) {
      if (other->id == id) replaced = other;
    }
    sessions_.push_back(s);
  }
  if (replaced) End(replaced, kYouStopped, /*tell_peer=*/true);
  Listen(s);
  events_.LiveStart(id, LiveRole::kHost, "", "");
}

void LiveSessions::GuestJoined(std::string name, std::shared_ptr<wormhole::LiveChannel> channel) {
  auto s = std::make_shared<LiveSession>(false, std::move(name), std::move(channel));
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    sessions_.push_back(s);
  }
  Listen(s);
  share::LiveHello hello;
  hello.name = s->our_name;
  s->channel->Send(share::EncodeLiveRecord(hello));
}

Status LiveSessions::Begin(const std::string& id, const std::string& text, const std::string& eol) {
  if (eol != "\n" && eol != "\r\n" && eol != "\r") return Status::Error("bad line ending");
  // Our own limit: the page tells the person so, and the peer hears a bye.
  if (static_cast<int64_t>(text.size()) > share::kMaxLiveTextBytes) {
    return Status::Error("the tab is too large to edit together", Status::Kind::kRefused);
  }
  std::shared_ptr<LiveSession> s = Find(id);
  if (!s || !s->host) return Status::Error("no live session", Status::Kind::kNoTab);
  share::LiveHello hello;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s->begun) return Status::Error("already begun");
    s->begun = true;
    hello.title = s->title;
  }
  hello.name = s->our_name;
  hello.host = true;
  hello.eol = eol;
  hello.size = static_cast<int64_t>(text.size());
  s->channel->Send(share::EncodeLiveRecord(hello));
  // As fast as the guest reads: the whole text in the channel's queue at
  // once would pass its bound on what may wait unsent.
  auto all = std::make_shared<const std::string>(text);
  auto chunks = std::make_shared<const std::vector<std::string_view>>(share::LiveTextChunks(*all));
  s->channel->SendFrom([all, chunks, next = size_t{0}]() mutable {
    if (next == chunks->size()) return std::string();
    return share::EncodeLiveRecord(share::LiveText{std::string((*chunks)[next++])});
  });
  return Status();
}

Status LiveSessions::Send(const std::string& id, std::string_view record) {
  std::shared_ptr<LiveSession> s = Find(id);
  if (!s) return Status::Error("no live session", Status::Kind::kNoTab);
  share::LiveRecord r;
  share::LiveRefusal refusal;
  if (!share::DecodeLiveRecord(record, &r, &refusal)) {
    // Past a limit of ours, not the peer's doing: the page says so.
    if (refusal != share::LiveRefusal::kNotARecord) {
      return Status::Error("the edit is too large", Status::Kind::kRefused);
    }
    return Status::Error("not a live record");
  }
  const auto* updates = std::get_if<share::LiveUpdates>(&r);
  const bool fits = std::holds_alternative<share::LiveCursor>(r) ||
                    (updates != nullptr && updates->push == !s->host);
  if (!fits) return Status::Error("not a record this side sends");
  {
    // The guest starts from the host's text: nothing of the host's goes before it.
    std::lock_guard<std::mutex> lock(mu_);
    if (s->host && !s->begun) return Status::Error("the text has not gone out yet");
  }
  std::string encoded = share::EncodeLiveRecord(r);
  // The channel would drop it, and the two sides would part ways unseen.
  if (encoded.size() > max_record_) return Status::Error("the edit is too large", Status::Kind::kRefused);
  s->channel->Send(std::move(encoded));
  return Status();
}

void LiveSessions::Stop(const std::string& id) {
  if (std::shared_ptr<LiveSession> s = Find(id)) End(s, kYouStopped, /*tell_peer=*/true);
  Reap();
}

void LiveSessions::StopAll() {
  std::vector<std::shared_ptr<LiveSession>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    all.swap(sessions_);
    all.insert(all.end(), retired_.begin(), retired_.end());
    retired_.clear();
    for (auto& s : all) s->ended = true;
  }
  // Quitting stops editing together: the peers are told.
  for (auto& s : all) {
    s->channel->Send(share::EncodeLiveRecord(share::LiveBye{}));
    s->channel->CloseWhenSent();
  }
  // Destroying the last reference joins each channel's thread, once its
  // last records are out (a few seconds at most).
}

std::shared_ptr<LiveSession> LiveSessions::Find(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& s : sessions_) {
    if (!s->id.empty() && s->id == id) return s;
  }
  return nullptr;
}

void LiveSessions::Reap() {
  std::vector<std::shared_ptr<LiveSession>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done.swap(retired_);
  }
}

void LiveSessions::OnEnd(const std::shared_ptr<LiveSession>& s, std::string why) {
  End(s, std::move(why));
}

void LiveSessions::End(const std::shared_ptr<LiveSession>& s, std::string why, bool tell_peer) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s->ended) return;
    s->ended = true;
    id = s->id;
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), s), sessions_.end());
    retired_.push_back(s);
  }
  if (tell_peer) {
    s->channel->Send(share::EncodeLiveRecord(share::LiveBye{}));
    s->channel->CloseWhenSent();
  } else {
    s->channel->Close();
  }
  // A guest whose tab was never made ("id" empty): the share dialog is
  // still waiting, and says why.
  events_.LiveEnd(id, why);
}

void LiveSessions::OnRecord(const std::shared_ptr<LiveSession>& s, std::string record) {
  const auto now = std::chrono::steady_clock::now();
  if (now - s->window_start >= std::chrono::seconds(1)) {
    s->window_start = now;
    s->window_records = 0;
  }
  if (++s->window_records > kMaxRecordsPerSecond) return End(s, kTooManyRecords);
  // The host's text is bounded by its hello; the rest by the bytes they
  // take, counted before any work is done on them.
  if (s->host || s->tab_made) {
    const std::chrono::duration<double> since = now - s->budget_at;
    s->budget_at = now;
    s->byte_budget = std::min<double>(kBurstBytes, s->byte_budget + since.count() * kBytesPerSecond);
    s->byte_budget -= static_cast<double>(record.size());
    if (s->byte_budget < 0) return End(s, kTooManyBytes);
  }

  share::LiveRecord r;
  share::LiveRefusal refusal;
  if (!share::DecodeLiveRecord(record, &r, &refusal)) return End(s, Refused(refusal));
  if (std::holds_alternative<share::LiveBye>(r)) return End(s, kPeerStopped);
  if (!s->host && !s->tab_made) {
    // The host's hello, then its text, and nothing else, until the tab exists.
    if (auto* hello = std::get_if<share::LiveHello>(&r); hello && hello->host && !s->host_hello) {
      s->host_hello = std::move(*hello);
      s->text.reserve(static_cast<size_t>(s->host_hello->size));
    } else if (auto* text = std::get_if<share::LiveText>(&r); text && s->host_hello) {
      s->text += text->chunk;
    } else {
      return End(s, kRefused);
    }
    if (static_cast<int64_t>(s->text.size()) > s->host_hello->size) return End(s, kRefused);
    if (static_cast<int64_t>(s->text.size()) == s->host_hello->size) GuestTabReady(s);
    return;
  }
  bool fits;
  if (s->host) {
    auto* hello = std::get_if<share::LiveHello>(&r);
    auto* updates = std::get_if<share::LiveUpdates>(&r);
    fits = (hello && !hello->host) || (updates && updates->push) ||
           std::holds_alternative<share::LiveCursor>(r);
    if (hello && !hello->host) hello->name = share::CleanPeerText(hello->name);
  } else {
    auto* updates = std::get_if<share::LiveUpdates>(&r);
    fits = (updates && !updates->push) || std::holds_alternative<share::LiveCursor>(r);
  }
  if (!fits) return End(s, kRefused);
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s->ended) return;
    id = s->id;
  }
  events_.LiveRecord(id, share::EncodeLiveRecord(r));
}

void LiveSessions::GuestTabReady(const std::shared_ptr<LiveSession>& s) {
  s->tab_made = true;
  share::SharePayload p;
  p.tab_title = s->host_hello->title;
  p.sender_label = s->host_hello->name;
  const std::string title = share::ShareTitle(p);
  const std::string peer = share::CleanPeerText(s->host_hello->name);
  const std::string eol = s->host_hello->eol;
  const std::string id = workspace_.AddReceivedTab(title, std::move(s->text));
  s->text.clear();
  if (id.empty()) return End(s, kYouStopped, /*tell_peer=*/true);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s->ended) return;
    s->id = id;
  }
  // The page learns of the session before it shows the tab, so the editor
  // splits the text at the host's line ending.
  events_.LiveStart(id, LiveRole::kGuest, peer, eol);
  events_.Received(id, title);
}

}  // namespace jotwick::share
