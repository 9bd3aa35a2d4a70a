// Starting and watching the real program (and the test host) from a test:
// each child gets its own environment and output files, and every wait is
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jotwick::shell_test {

// Environment changes: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
 public:
  // Starts argv[0] with the current environment changed by `env`, stdout and
  // stderr going to files in `dir` named after `tag`, in the working
  // directory `cwd` (the test's own when empty).
  ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
               const std::string& dir, const std::string& tag, const std::string& cwd = "");
  ~ChildProcess();  // kills the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  // The exit status once the child ended within `timeout` (128+signal when
  // a signal ended it); nullopt when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Signal(int sig);
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_, err_path_;
};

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

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace jotwick::shell_test
