// The process set-up that every host of the service shares — the program
// itself, the window-test host, the page-test harness and the benchmark
// host: the state store in the user's state directory, the service around
// it, what a launch's arguments ask for, and the window the shell is asked
// for. Each host then adds only what makes it a host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "service/app.h"
#include "shell/shell.h"

namespace jotwick::service {

// The same for every copy of the program: a second launch finds the first by it.
inline constexpr char kApplicationId[] = "io.jotwick.Jotwick.singleinstance";

// Threads: made and used on the main thread; the service it owns is
// thread-safe on its own.
class Program {
 public:
  // `argv` is the launch's whole command line, the program's name first:
  //   [--relay-url URL] [--transit-helper tcp:HOST:PORT] [--no-listen]
  //   [--forget-closed-tabs] [wormhole-transfer:CODE...]
  // The share settings are read as TakeShareSettings says; one that is bad
  // does not stop the start (SettingProblems). Arguments it does not know
  // are left alone. Fails only with "storage init: …", when the state store
  // cannot be made. What the arguments ask for (links, forgetting the closed
  // tabs) is handed to the service at once; it acts once its workspace is
  // installed, and a page takes the links when it is ready for them.
  static Result<std::unique_ptr<Program>> Make(std::vector<std::string> argv);
  // As Make, for a test host whose peers all run on this machine: editing
  // together listens and dials on loopback only
  // (Config::transit_local_peers_for_testing). Nothing the program reads
  // turns it on.
  static Result<std::unique_ptr<Program>> MakeForTesting(std::vector<std::string> argv);

  App& app() { return *app_; }
  // Why a share setting of the launch cannot be used, one reason each
  // ("WORMHOLE_RELAY_URL: relay url must …"); the shares that need it fail
  // with the same reason.
  const std::vector<std::string>& SettingProblems() const { return setting_problems_; }
  // The window the program asks the shell for, with the hooks that tie the
  // shell to the service: every host shows exactly the product's window.
  shell::ShellOptions WindowOptions();

 private:
  static Result<std::unique_ptr<Program>> Make(std::vector<std::string> argv, bool local_peers);
  Program(std::unique_ptr<App> app, std::string state_dir, std::vector<std::string> argv,
          std::vector<std::string> setting_problems);

  const std::unique_ptr<App> app_;
  const std::string state_dir_;
  const std::vector<std::string> argv_;
  const std::vector<std::string> setting_problems_;
};

}  // namespace jotwick::service
