// What the window tests need of the desktop around the program: a private
// session bus, the program's X window, and a shell command's output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/util/child_process.h"
#include "tests/util/files.h"

namespace jotwick::shell_test {

using testing::ChildProcess;
using testing::EnvChanges;
using testing::ReadFile;
using testing::WriteFile;

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command);

// The X window titled "Jotwick" that process `pid` shows, as soon as it is
// visible; 0 when none appears within `timeout`.
unsigned long FindWindow(pid_t pid, std::chrono::milliseconds timeout);

// A private D-Bus session bus, which makes a separate login session as far
// as single-instance handling is concerned.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

}  // namespace jotwick::shell_test
