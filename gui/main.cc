// The process entry: makes the state store and the service around it, then
// runs the window shell until the application quits.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/storage.h"
#include "gui/app.h"
#include "gui/dispatch.h"
#include "shell/shell.h"

namespace {

using jotwick::Status;
using jotwick::gui::App;

// The same for every copy of the program: a second launch finds the first
// by it.
constexpr char kApplicationID[] = "io.jotwick.Jotwick.singleinstance";

jotwick::shell::ShellOptions WindowOptions(App& app, std::string stateDir,
                                           std::vector<std::string> args) {
  jotwick::shell::ShellOptions o;
  o.title = "Jotwick";
  o.width = 1024;
  o.height = 720;
  o.min_width = 720;
  o.min_height = 480;
  o.frameless = true;
  o.background = {15, 15, 15, 255};
  o.application_id = kApplicationID;
  o.lock_dir = std::move(stateDir);
  o.args = std::move(args);
  o.about_title = "Jotwick";
  o.about_text = "Lightweight multi-tab scratchpad.\n\nBuilt with GTK and C++.";
  o.on_startup = [&app](jotwick::gui::EventSink* ctx) { app.startup(ctx); };
  o.on_shutdown = [&app] { app.shutdown(); };
  o.on_second_instance = [&app](std::vector<std::string> a, std::string cwd) {
    app.onSecondInstanceLaunch(a, cwd);
  };
  o.on_call = [&app](std::string_view method, std::string_view argsJSON) {
    return jotwick::gui::Dispatch(app, method, argsJSON);
  };
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto storage = jotwick::core::Storage::NewStorage();
  if (!storage.ok()) {
    std::fprintf(stderr, "Jotwick gui: storage init: %s\n", storage.status().message().c_str());
    return 1;
  }
  // The shell locks the state directory before anything could be written
  // there; until then, and for a second launch, the store is handed nothing.
  std::string stateDir = (*storage)->Dir();
  App app(std::move(storage).value());
  Status s = jotwick::shell::Run(
      WindowOptions(app, std::move(stateDir), std::vector<std::string>(argv, argv + argc)));
  if (!s.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
