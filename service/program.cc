/*
 * Builds the process's one service object from a command line and describes the window that drives
 * it. The two public factories differ in a single flag and share one private Make, which reads the
 * share settings, opens the store, moves both into an App and queues the launch's requests there.
 * WindowOptions then wires the shell's startup, call, second-launch, quit and shutdown hooks to
 * that App.
 */
#include "service/program.h"

#include <cstdlib>
#include <utility>

#include "service/dispatch.h"
#include "share/share_transfer.h"
#include "store/storage.h"
#include "wormhole/relay_setting.h"

namespace jotwick::service {

Program::Program(std::unique_ptr<App> app, std::string state_dir, std::vector<std::string> argv,
                 std::vector<std::string> setting_problems)
    : app_(std::move(app)),
      state_dir_(std::move(state_dir)),
      argv_(std::move(argv)),
      setting_problems_(std::move(setting_problems)) {}

Result<std::unique_ptr<Program>> Program::Make(std::vector<std::string> argv) {
  return Make(std::move(argv), false);
}

Result<std::unique_ptr<Program>> Program::MakeForTesting(std::vector<std::string> argv) {
  return Make(std::move(argv), true);
}

Result<std::unique_ptr<Program>> Program::Make(std::vector<std::string> argv, bool local_peers) {
  // The program's name is dropped from this copy only; argv stays whole for the shell. An empty
  // argv skips nothing, since begin() + 1 would then pass the end.
  std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  share::ShareSettings settings = share::TakeShareSettings(&args, std::getenv(wormhole::kRelayUrlEnv),
                                             std::getenv(wormhole::kTransitHelperEnv));
  settings.config.transit_local_peers_for_testing = local_peers;
  std::vector<std::string> problems;
  // Copied out here because settings is moved into the App below. The relay's problem comes first,
  // and two good settings leave the list empty.
  for (const std::string* p : {&settings.relay_problem, &settings.transit_problem}) {
    if (!p->empty()) problems.push_back(*p);
  }
  Result<std::unique_ptr<store::Storage>> storage = store::Storage::NewStorage();
  if (!storage.ok()) return Status::Wrap("storage init", storage.status());
  // The shell locks the state directory before anything could be written
  // there; until then, and for a second launch, the store is handed nothing.
  std::string state_dir = (*storage)->Dir();
  auto app = std::make_unique<App>(std::move(storage).value(), std::move(settings));
  // Remembered for the page to take once it has loaded; a later launch
  // hands its arguments to the running window instead.
  app->OpenArguments(args);
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Program>(
      new Program(std::move(app), std::move(state_dir), std::move(argv), std::move(problems)));
}

shell::ShellOptions Program::WindowOptions() {
  // The hooks capture the App itself, not this function's local reference, so they stay valid
  // after the return, but only while this Program lives.
  App& app = *app_;
  shell::ShellOptions o;
  o.title = "Jotwick";
  o.width = 1024;
  o.height = 720;
  o.min_width = 720;
  o.min_height = 480;
  o.frameless = true;
  o.background = {15, 15, 15, 255};
  o.application_id = kApplicationId;
  o.lock_dir = state_dir_;
  o.args = argv_;
  o.app_actions = {{"forget-closed-tabs", "ForgetClosedTabs"}};
  o.about_title = "Jotwick";
  o.about_text = "Lightweight multi-tab scratchpad.\n\nBuilt with GTK and C++.";
  o.on_startup = [&app](shell::EventSink* sink) { app.Startup(sink); };
  o.on_quit = [&app] { return app.PrepareQuit(); };
  o.on_shutdown = [&app] { app.Shutdown(); };
  o.on_second_instance = [&app](std::vector<std::string> a, std::string cwd) {
    app.OnSecondInstanceLaunch(a, cwd);
  };
  o.on_call = [&app](std::string_view method, std::string_view args_json) {
    return Dispatch(app, method, args_json);
  };
  return o;
}

}  // namespace jotwick::service
