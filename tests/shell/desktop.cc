#include "tests/shell/desktop.h"

#include <signal.h>

#include <cstdio>
#include <sstream>

#include "tests/util/wait.h"

namespace jotwick::shell_test {

std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

unsigned long FindWindow(pid_t pid, std::chrono::milliseconds timeout) {
  const std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                          " --name '^Jotwick$' 2>/dev/null";
  unsigned long id = 0;
  testing::WaitUntil(
      [&] {
        const std::string out = Capture(cmd);
        if (!out.empty()) id = std::stoul(out);
        return id != 0;
      },
      timeout, std::chrono::milliseconds(100));
  return id;
}

SessionBus::SessionBus() {
  std::istringstream out(
      Capture("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1"));
  std::string pid;
  std::getline(out, address_);
  std::getline(out, pid);
  if (!pid.empty()) pid_ = std::stoi(pid);
}

SessionBus::~SessionBus() {
  if (pid_ > 0) kill(pid_, SIGTERM);
}

}  // namespace jotwick::shell_test
