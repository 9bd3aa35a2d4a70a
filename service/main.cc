// The process entry: makes the state store and the service around it, then
// runs the window shell until the application quits.
//   jotwick [--relay-url URL] [--transit-helper tcp:HOST:PORT] [--no-listen]
//           [--forget-closed-tabs] [wormhole-transfer:CODE...]
// The relay for shares comes from --relay-url, else WORMHOLE_RELAY_URL, else
// the public server (the transit relay likewise). A bad setting is reported
// here, one line each, and the notes open all the same: nobody should lose
// their notes to a typo in a setting that only sharing needs, and a share
// then says why it cannot go. Arguments the program does not know are left
// alone. A wormhole-transfer: link opens the share dialog ready to receive
// its code, in this window or, for a later launch, in the one already
// running; --forget-closed-tabs (the desktop entry's action) empties the
// list of closed tabs the same way.
#include <cstdio>
#include <string>
#include <vector>

#include "service/program.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  auto program = jotwick::service::Program::Make(std::vector<std::string>(argv, argv + argc));
  if (!program.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", program.status().message().c_str());
    return 1;
  }
  for (const std::string& problem : (*program)->SettingProblems()) {
    std::fprintf(stderr, "Jotwick gui: %s; shares fail until it is set right\n", problem.c_str());
  }
  jotwick::Status s = jotwick::shell::Run((*program)->WindowOptions());
  if (!s.ok()) {
    std::fprintf(stderr, "Jotwick gui: %s\n", s.message().c_str());
    return 1;
  }
  return 0;
}
