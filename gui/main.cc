// The process entry: makes the state store and the service around it, then
// runs the window shell until the application quits.
//   jotwick [--relay-url URL] [--forget-closed-tabs] [wormhole-transfer:CODE...]
// The relay for shares comes from --relay-url, else WORMHOLE_RELAY_URL, else
// the public server. A wormhole-transfer: link opens the share dialog ready
// to receive its code, in this window or, for a later launch, in the one
// already running; --forget-closed-tabs (the desktop entry's action) empties
// the list of closed tabs the same way.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/storage.h"
#include "gui/app.h"
#include "gui/share_transfer.h"
#include "gui/window_options.h"
#include "shell/shell.h"
#include "wormhole/relay_setting.h"

using jotwick::Status;
using jotwick::gui::App;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto relay = wormhole::TakeRelayUrl(&args, std::getenv(wormhole::kRelayUrlEnv));
  if (!relay.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", relay.error().text().c_str());
    return 2;
  }
  auto storage = jotwick::core::Storage::NewStorage();
  if (!storage.ok()) {
    std::fprintf(stderr, "Jotwick gui: storage init: %s\n", storage.status().message().c_str());
    return 1;
  }
  // The shell locks the state directory before anything could be written
  // there; until then, and for a second launch, the store is handed nothing.
  std::string state_dir = (*storage)->Dir();
  App app(std::move(storage).value(), jotwick::gui::ShareClientConfig(*relay));
  // Remembered for the page to take once it has loaded; a later launch
  // hands its arguments to the running window instead.
  app.OpenArguments(args);
  Status s = jotwick::shell::Run(
      jotwick::gui::WindowOptions(app, std::move(state_dir), std::vector<std::string>(argv, argv + argc)));
  if (!s.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
