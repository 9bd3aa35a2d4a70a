// The window shell: a GTK 4 window holding a WebKitGTK view of the embedded
// page, the bridge between page and service, and the single-instance rules.
// This header includes no GTK, so the entry and the tests stay toolkit-free.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "gui/bridge.h"

namespace jotwick::shell {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct ShellOptions {
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool frameless = false;
  Rgba background;

  // D-Bus name that makes a second launch in the same session hand over and
  // end. Reverse-domain form; fixed for every copy of the program.
  std::string application_id;
  // The primary instance holds an advisory lock in this directory for its
  // whole life, because bus uniqueness ends at the session's edge. Empty: no
  // lock.
  std::string lock_dir;
  // The process's command line, handed to the running instance by a second
  // launch. The shell itself reads nothing from it.
  std::vector<std::string> args;

  // What the application's `about` action shows.
  std::string about_title;
  std::string about_text;

  // Called once on a thread of its own after the window is made, while the
  // page loads. The sink stays valid for the life of the process.
  std::function<void(gui::EventSink*)> on_startup;
  // Called once on the main thread after the window has closed and every
  // bridge call has been answered; only when on_startup was called.
  std::function<void()> on_shutdown;
  // Called on the main thread with a later launch's arguments and working
  // directory.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_second_instance;
  // Serves one bridge call; called on worker threads, concurrently.
  std::function<gui::CallResult(std::string_view method, std::string_view args_json)> on_call;
};

// Opens the window and blocks until the application quits. A second launch
// returns ok at once without a window. Errors: the shell could not start, or
// another instance holds the state directory's lock.
Status Run(const ShellOptions& options);

}  // namespace jotwick::shell
