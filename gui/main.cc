// The process entry: makes the state store and the service around it, then
// runs the window shell until the application quits.
//   jotwick [--relay-url URL] [--forget-closed-tabs] [wormhole-transfer:CODE...]
// The relay for shares comes from --relay-url, else WORMHOLE_RELAY_URL, else
// the public server. A wormhole-transfer: link opens the share dialog ready
// to receive its code, in this window or, for a later launch, in the one
// already running; --forget-closed-tabs (the desktop entry's action) empties
// the list of closed tabs the same way.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/program.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  auto program = jotwick::gui::Program::Make(std::vector<std::string>(argv, argv + argc));
  if (!program.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", program.status().message().c_str());
    // A bad argument is the caller's mistake; anything else is ours.
    return program.status().kind() == jotwick::Status::Kind::kRefused ? 2 : 1;
  }
  jotwick::Status s = jotwick::shell::Run((*program)->WindowOptions());
  if (!s.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
