// A test-only peer that moves one file the way the reference tools do, over
// our transit code: it shows that our hints, handshakes and records speak
// the protocol. The product itself never sends or takes files.
//   transit_file_peer [--relay-url URL] [--transit-helper tcp:HOST:PORT] [--no-direct]
//                     send FILE | receive CODE OUTFILE
// The code goes to standard error as "Wormhole code is: CODE". Exit status
// 0 when the file went across whole and acknowledged, 1 otherwise.
#include <sodium.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "tests/util/files.h"
#include "wormhole/crypto.h"
#include "wormhole/exchange.h"
#include "wormhole/transit.h"
#include "wormhole/wire.h"

namespace {

using nlohmann::json;
using wormhole::Error;

// The file is cut into records of at most 262144 bytes: 700001 bytes go as two full records and
// one of 175713.
constexpr size_t kChunk = 256u << 10;

struct Options {
  wormhole::Config config;
  // The reference tool it meets runs on this host: its hints are loopback.
  wormhole::TransitSettings transit = [] {
    wormhole::TransitSettings t;
    t.local_peers_for_testing = true;
    return t;
  }();
  bool send = false;
  std::string path, code;
};

// Negotiates over the mailbox exchange, then moves the file over a transit pipe. A sender sends
// its hints and offer once the key is confirmed, and connects on the answer; a receiver does
// nothing until the offer, then sends hints and answer and connects. Must be owned by a
// shared_ptr, since the callbacks hold shared_from_this().
class FileDialogue : public wormhole::Dialogue, public std::enable_shared_from_this<FileDialogue> {
 public:
  FileDialogue(boost::asio::io_context& ioc, const Options& options, std::string data)
      : ioc_(ioc), options_(options), data_(std::move(data)) {}

  // Set when the transit connection or the transfer over it fails. main reads it after the event
  // loop has ended.
  std::optional<Error> result;

  bool OnKeyConfirmed(wormhole::Exchange& ex, const std::string&) override {
    if (!options_.send) return true;
    Begin(ex, true);
    // Keeps what follows the last slash: "/tmp/a/source.bin" becomes "source.bin". Without a
    // slash, npos + 1 wraps to 0 and the whole path is the name.
    std::string name = options_.path.substr(options_.path.rfind('/') + 1);
    ex.SendApp(json{{"offer", {{"file", {{"filename", name}, {"filesize", data_.size()}}}}}}.dump());
    return true;
  }

  bool OnPeerMessage(wormhole::Exchange& ex, const std::string& plain) override {
    // Hints are kept until the offer or answer arrives, because Connect() passes on whatever peer_
    // holds at that moment.
    if (auto hints = wormhole::ParseTransitHints(plain)) peer_ = *hints;
    // With exceptions off, text that is not JSON yields a discarded value, which is no object and
    // so is ignored.
    json j = json::parse(plain, nullptr, false);
    if (!j.is_object()) return true;
    if (j.contains("error")) {
      ex.Fail(Error(wormhole::ErrorKind::kRefused, "peer error: " + j["error"].dump()));
      return true;
    }
    if (!options_.send && j.contains("offer")) {
      const json& file = j["offer"].value("file", json::object());
      expected_ = file.value("filesize", uint64_t{0});
      // Our hints go out before the answer, so a peer that connects on the answer, as the sending
      // side here does, already has them.
      Begin(ex, false);
      ex.OfferTaken();
      ex.SendApp(json{{"answer", {{"file_ack", "ok"}}}}.dump());
      Connect(ex);
    } else if (options_.send && j.contains("answer")) {
      if (j["answer"].value("file_ack", "") != "ok") {
        ex.Fail(Error(wormhole::ErrorKind::kRefused, "peer refused the file"));
        return true;
      }
      Connect(ex);
    }
    return true;
  }

 private:
  // Must run before Connect(), which uses the connector made here.
  void Begin(wormhole::Exchange& ex, bool sender) {
    connector_ = std::make_shared<wormhole::TransitConnector>(ioc_, sender, options_.transit);
    ex.SendApp(wormhole::EncodeTransitMessage(connector_->Listen()));
  }

  void Connect(wormhole::Exchange& ex) {
    std::string key = ex.TransitKeyForPeer();
    // The mailbox is closed before the transfer starts, so later failures are reported through
    // `result` and not through the exchange.
    ex.CloseMailbox("happy", std::nullopt);
    connector_->Connect(std::move(key), peer_, [self = shared_from_this()](auto pipe) {
      if (!pipe.ok()) {
        self->result = pipe.error();
        return;
      }
      self->Run(*pipe);
    });
  }

  void Run(std::shared_ptr<wormhole::RecordPipe> pipe) {
    std::cerr << "transit path: " << pipe->path() << "\n";
    auto self = shared_from_this();
    // The record callback holds the pipe as well as this object; nothing else here stores the pipe
    // once Run() returns.
    pipe->Start({[self, pipe](std::string record) { self->OnRecord(*pipe, std::move(record)); },
                 [self](Error why) {
                   // Once the transfer is settled, the peer hanging up is the normal end and must
                   // not overwrite the result.
                   if (!self->finished_) self->result = why;
                 }});
    if (!options_.send) return;
    for (size_t at = 0; at < data_.size(); at += kChunk) {
      pipe->Send(std::string_view(data_).substr(at, kChunk));
    }
  }

  void OnRecord(wormhole::RecordPipe& pipe, std::string record) {
    if (options_.send) {
      // The sender takes the first record it gets as the acknowledgement, which must carry "ok"
      // and the lowercase-or-not exact hex text that ToHex gives for the SHA-256 of the whole
      // file.
      json ack = json::parse(record, nullptr, false);
      std::string want = wormhole::ToHex(wormhole::Sha256(data_));
      finished_ = true;
      if (!ack.is_object() || ack.value("ack", "") != "ok" || ack.value("sha256", "") != want) {
        result = Error(wormhole::ErrorKind::kProtocol, "peer did not acknowledge the file: " + record);
      }
      pipe.Close();
      return;
    }
    data_ += record;
    // Checked before anything is written, so a file longer than its offer never reaches the disk.
    if (data_.size() > expected_) {
      result = Error(wormhole::ErrorKind::kFlooded, "peer sent more than it offered");
      finished_ = true;
      return pipe.Close();
    }
    if (data_.size() == expected_) {
      finished_ = true;
      // Written before the acknowledgement is sent, so the sender is not told "ok" ahead of the
      // write.
      jotwick::testing::WriteFile(options_.path, data_);
      pipe.Send(json{{"ack", "ok"}, {"sha256", wormhole::ToHex(wormhole::Sha256(data_))}}.dump());
      // The sender hangs up once it has read the acknowledgement.
    }
  }

  boost::asio::io_context& ioc_;
  // A reference: the options must outlive this object, as they do in main.
  const Options& options_;
  // The whole file when sending; the bytes received so far when receiving.
  std::string data_;
  uint64_t expected_ = 0;
  bool finished_ = false;
  wormhole::TransitHints peer_;
  std::shared_ptr<wormhole::TransitConnector> connector_;
};

int Usage() {
  std::cerr << "usage: transit_file_peer [--relay-url URL] [--transit-helper tcp:HOST:PORT] "
               "[--no-direct] send FILE | receive CODE OUTFILE\n";
  // Status 2 sets a bad command line apart from a failed transfer, which gives 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) return 1;
  Options options;
  options.transit.connect_timeout = std::chrono::seconds(20);
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  // Options end at the first argument without "--". One whose value is missing falls through to
  // the usage text.
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--no-direct") {
      options.transit.direct = false;
    } else if (args[i] == "--relay-url" && i + 1 < args.size()) {
      options.config.relay_url = args[++i];
    } else if (args[i] == "--transit-helper" && i + 1 < args.size()) {
      auto relay = wormhole::ParseTransitHelper(args[++i]);
      if (!relay.ok()) return Usage();
      options.transit.relays.push_back(*relay);
    } else {
      return Usage();
    }
  }
  std::string data;
  wormhole::Exchange::Role role;
  std::string input;
  // The counts must match exactly: with "--no-direct send f", i is 1 and the size is 3.
  if (i + 2 == args.size() && args[i] == "send") {
    options.send = true;
    options.path = args[i + 1];
    data = jotwick::testing::ReadFile(options.path);
    role = wormhole::Exchange::Role::kSend;
  } else if (i + 3 == args.size() && args[i] == "receive") {
    input = args[i + 1];
    options.path = args[i + 2];
    role = wormhole::Exchange::Role::kReceive;
  } else {
    return Usage();
  }

  // Declared before the objects that use it, so it is destroyed after them.
  boost::asio::io_context ioc;
  auto dialogue = std::make_shared<FileDialogue>(ioc, options, std::move(data));
  std::optional<Error> exchange_error;
  wormhole::ExchangeEvents events;
  events.on_code = [](wormhole::Result<std::string> code) {
    // The interop test waits for this exact prefix on standard error to learn the code.
    if (code.ok()) std::cerr << "Wormhole code is: " << *code << "\n" << std::flush;
  };
  // Nothing to do here: the dialogue handles offers itself in OnPeerMessage().
  events.on_offer = [](wormhole::Result<wormhole::OfferMsg>) {};
  events.on_done = [&](std::optional<Error> e) { exchange_error = std::move(e); };
  auto exchange = std::make_shared<wormhole::Exchange>(ioc, options.config, role, input,
                                                       std::move(events), dialogue);
  // Posting gives run() its first work; without any it would return at once.
  boost::asio::post(ioc, [exchange] { exchange->Start(); });
  // Returns when no work is left. The handlers run on this thread, so the results below can be
  // read without a lock.
  ioc.run();
  if (exchange_error) {
    std::cerr << "exchange: " << exchange_error->text() << "\n";
    return 1;
  }
  if (dialogue->result) {
    std::cerr << "transfer: " << dialogue->result->text() << "\n";
    return 1;
  }
  std::cerr << "file moved\n";
  return 0;
}
