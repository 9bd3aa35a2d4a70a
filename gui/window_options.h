// The window the program asks the shell for, and the hooks that tie the
// shell to the service. Shared by the entry and the test and bench hosts, so
// they all show exactly the product's window.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/app.h"
#include "gui/dispatch.h"
#include "shell/shell.h"

namespace jotwick::gui {

// The same for every copy of the program: a second launch finds the first by it.
inline constexpr char kApplicationId[] = "io.jotwick.Jotwick.singleinstance";

inline shell::ShellOptions WindowOptions(App& app, std::string state_dir,
                                         std::vector<std::string> args) {
  shell::ShellOptions o;
  o.title = "Jotwick";
  o.width = 1024;
  o.height = 720;
  o.min_width = 720;
  o.min_height = 480;
  o.frameless = true;
  o.background = {15, 15, 15, 255};
  o.application_id = kApplicationId;
  o.lock_dir = std::move(state_dir);
  o.args = std::move(args);
  o.app_actions = {{"forget-closed-tabs", "ForgetClosedTabs"}};
  o.about_title = "Jotwick";
  o.about_text = "Lightweight multi-tab scratchpad.\n\nBuilt with GTK and C++.";
  o.on_startup = [&app](shell::EventSink* ctx) { app.Startup(ctx); };
  o.on_shutdown = [&app] { app.Shutdown(); };
  o.on_second_instance = [&app](std::vector<std::string> a, std::string cwd) {
    app.OnSecondInstanceLaunch(a, cwd);
  };
  o.on_call = [&app](std::string_view method, std::string_view args_json) {
    return Dispatch(app, method, args_json);
  };
  return o;
}

}  // namespace jotwick::gui
