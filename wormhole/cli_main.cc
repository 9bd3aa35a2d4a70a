// jotwick-wormhole: send or receive one text message by wormhole code.
//   jotwick-wormhole [--relay-url URL] send --text TEXT
//   jotwick-wormhole [--relay-url URL] receive CODE
// The code goes to standard error as soon as it exists; a received text goes
// to standard output. Ctrl-C abandons the exchange. Exit status 0 on success.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "wormhole/client.h"

namespace {

std::stop_source g_stop;
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) { g_interrupted = 1; }

int Usage() {
  std::cerr << "usage: jotwick-wormhole [--relay-url URL] send --text TEXT\n"
               "       jotwick-wormhole [--relay-url URL] receive CODE\n";
  return 2;
}

int Fail(const char* op, const wormhole::Error& error) {
  std::cerr << "jotwick-wormhole: " << op << ": " << error.text() << "\n";
  return 1;
}

int Send(const std::string& text, const wormhole::Config& config) {
  auto started = wormhole::SendText(g_stop.get_token(), text, config);
  if (!started.ok()) return Fail("send", started.error());
  std::cerr << "Wormhole code is: " << started->code << "\n" << std::flush;
  auto outcome = started->result.Wait();
  if (!outcome) return Fail("send", wormhole::Error("connection closed before transfer"));
  if (outcome->error) return Fail("send", *outcome->error);
  std::cerr << "text message sent\n";
  return 0;
}

int Receive(const std::string& code, const wormhole::Config& config) {
  auto incoming = wormhole::Receive(g_stop.get_token(), code, config);
  if (!incoming.ok()) return Fail("receive", incoming.error());
  if (incoming->kind() != wormhole::IncomingKind::kText) {
    wormhole::Reject(*incoming);
    return Fail("receive", wormhole::Error("peer offered a file or directory; rejected"));
  }
  std::cout << incoming->text() << "\n" << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  wormhole::Config config;
  size_t i = 0;
  if (i + 1 < args.size() && args[i] == "--relay-url") {
    config.relay_url = args[i + 1];
    i += 2;
  }
  if (i >= args.size()) return Usage();

  // Signals only set a flag; a watcher thread turns it into a stop request.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::jthread watcher([](std::stop_token done) {
    while (!done.stop_requested()) {
      if (g_interrupted) {
        g_stop.request_stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  if (args[i] == "send" && args.size() == i + 3 && args[i + 1] == "--text") {
    return Send(args[i + 2], config);
  }
  if (args[i] == "receive" && args.size() == i + 2) return Receive(args[i + 1], config);
  return Usage();
}
