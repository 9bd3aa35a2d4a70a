// What the share tests have in common: the local mailbox server, Debian's
// wormhole CLI as a peer, and an event sink that records what the service
// emits.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json_write.h"
#include "share/share_transfer.h"
#include "shell/bridge.h"
#include "tests/wormhole/test_util.h"

namespace jotwick::testing {

using namespace std::chrono_literals;
using wormhole_test::Process;

// Whether the test environment runs a local mailbox server; callers skip
// without one.
inline bool HaveLocalMailbox() { return !wormhole_test::MailboxUrl().empty(); }

// Share client settings for the local mailbox server, with editing together
// on loopback alone. Without a server the relay URL is empty, which fails
// before any connection is tried.
inline wormhole::Config LocalMailbox() {
  wormhole::Config c = share::ShareClientConfig("");
  c.relay_url = wormhole_test::MailboxUrl();
  c.connect_timeout = 5s;
  c.transit_local_peers_for_testing = true;
  return c;
}

inline bool HaveCli() { return access("/usr/bin/wormhole", X_OK) == 0; }

// `wormhole --relay-url URL <args...>`
inline std::unique_ptr<Process> Cli(std::vector<std::string> args) {
  std::vector<std::string> argv = {"/usr/bin/wormhole", "--relay-url", wormhole_test::MailboxUrl()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv);
}

// Starts `wormhole send <args>`; the code it printed, "" if none came.
inline std::pair<std::unique_ptr<Process>, std::string> CliSend(std::vector<std::string> args) {
  args.insert(args.begin(), "send");
  auto p = Cli(std::move(args));
  auto code = p->WaitForStderrLine("Wormhole code is: ", 20s);
  return {std::move(p), code.value_or("")};
}

inline std::string WrongSecondWord(const std::string& code) {
  std::string wrong = code.substr(0, code.rfind('-') + 1);
  return wrong + (code.substr(wrong.size()) == "aardvark" ? "absurd" : "aardvark");
}

struct Event {
  std::string name;
  std::string json;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.name << " " << e.json;
}

// Records every event in order, at most `keep` bytes of each one's JSON (a
// test of large records has no use for their text). Thread-safe; `mu_`
// guards `events_`.
class RecordingSink : public shell::EventSink {
 public:
  explicit RecordingSink(size_t keep = std::string::npos) : keep_(keep) {}
  void Emit(std::string_view name, std::string json) override {
    if (json.size() > keep_) json.resize(keep_);
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({std::string(name), std::move(json)});
    cv_.notify_all();
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Waits (bounded) until `n` events have arrived; the events so far.
  std::vector<Event> WaitCount(size_t n, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, limit, [&] { return events_.size() >= n; });
    return events_;
  }
  // Waits (bounded) for the first event named `name` after the first `from`.
  std::optional<Event> WaitFor(const std::string& name, size_t from, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<Event> found;
    cv_.wait_for(lock, limit, [&] {
      for (; from < events_.size() && !found; ++from) {
        if (events_[from].name == name) found = events_[from];
      }
      return found.has_value();
    });
    return found;
  }

 private:
  const size_t keep_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The JSON text of a string, as the events carry it.
inline std::string Quoted(const std::string& s) {
  std::string out;
  base::AppendJsonString(s, &out);
  return out;
}

}  // namespace jotwick::testing
