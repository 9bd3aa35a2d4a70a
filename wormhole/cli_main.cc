// A command-line tool that sends or receives one text message by wormhole
// code:
//   TOOL send --text TEXT [--relay-url URL]
//   TOOL receive CODE [--relay-url URL]
// `--relay-url` may stand before or after the subcommand; without it the
// WORMHOLE_RELAY_URL environment variable, else the public server, is used.
// The code goes to standard error as soon as it exists; a received text goes
// to standard output. Ctrl-C abandons the exchange. Exit status 0 on
// success, 1 when the transfer fails, 2 on a usage error.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "wormhole/client.h"
#include "wormhole/relay_setting.h"

namespace {

std::stop_source g_stop;
volatile std::sig_atomic_t g_interrupted = 0;
std::string g_name = "wormhole-tool";  // the program's own name, for messages

void OnSignal(int) { g_interrupted = 1; }

int Usage() {
  std::cerr << "usage: " << g_name << " [--relay-url URL] send --text TEXT\n"
            << "       " << g_name << " [--relay-url URL] receive CODE\n";
  return 2;
}

int Fail(const char* op, const wormhole::Error& error) {
  std::cerr << g_name << ": " << op << ": " << error.text() << "\n";
  return 1;
}

int Send(const std::string& text, const wormhole::Config& config) {
  auto started = wormhole::SendText(g_stop.get_token(), text, config);
  if (!started.ok()) return Fail("send", started.error());
  std::cerr << "Wormhole code is: " << started->code << "\n" << std::flush;
  auto outcome = started->result.Wait();
  if (!outcome) {
    return Fail("send", wormhole::Error(wormhole::ErrorKind::kClosed, "connection closed before transfer"));
  }
  if (outcome->error) return Fail("send", *outcome->error);
  std::cerr << "text message sent\n";
  return 0;
}

int Receive(const std::string& code, const wormhole::Config& config) {
  auto incoming = wormhole::Receive(g_stop.get_token(), code, config);
  if (!incoming.ok()) return Fail("receive", incoming.error());
  if (incoming->kind() != wormhole::IncomingKind::kText) {
    wormhole::Reject(*incoming);
    return Fail("receive", wormhole::Error(wormhole::ErrorKind::kRefused,
                                           "peer offered a file or directory; rejected"));
  }
  std::cout << incoming->text() << "\n" << std::flush;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 0) {
    g_name = argv[0];
    if (size_t slash = g_name.rfind('/'); slash != std::string::npos) g_name.erase(0, slash + 1);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  wormhole::Config config;
  config.client_name = TOOL_CLIENT_NAME;
  config.client_version = TOOL_CLIENT_VERSION;
  auto relay = wormhole::TakeRelayUrl(&args, std::getenv(wormhole::kRelayUrlEnv));
  if (!relay.ok()) {
    std::cerr << g_name << ": " << relay.error().text() << "\n";
    return Usage();
  }
  if (!relay->empty()) config.relay_url = *relay;
  if (args.empty()) return Usage();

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

  if (args[0] == "send" && args.size() == 3 && args[1] == "--text") return Send(args[2], config);
  if (args[0] == "receive" && args.size() == 2) return Receive(args[1], config);
  return Usage();
}
