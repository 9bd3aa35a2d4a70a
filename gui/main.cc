// The process entry: makes the state store and the service around it, then
// runs the window shell until the application quits.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/storage.h"
#include "gui/app.h"
#include "gui/window_options.h"
#include "shell/shell.h"

using jotwick::Status;
using jotwick::gui::App;

int main(int argc, char** argv) {
  auto storage = jotwick::core::Storage::NewStorage();
  if (!storage.ok()) {
    std::fprintf(stderr, "Jotwick gui: storage init: %s\n", storage.status().message().c_str());
    return 1;
  }
  // The shell locks the state directory before anything could be written
  // there; until then, and for a second launch, the store is handed nothing.
  std::string state_dir = (*storage)->Dir();
  App app(std::move(storage).value());
  Status s = jotwick::shell::Run(
      jotwick::gui::WindowOptions(app, std::move(state_dir), std::vector<std::string>(argv, argv + argc)));
  if (!s.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
