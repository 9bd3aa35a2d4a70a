// Starting and watching the real program (and the test host) from a test:
// each child gets its own environment and output files, and every wait is
// bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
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

// An X display of its own (Xvfb), made the current DISPLAY of this process
// and of the children it starts until it ends. Tests that type keys use one:
// on a shared display any window that appears elsewhere takes the keyboard.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& dir);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ok() const { return !name_.empty(); }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string name_;
  std::optional<std::string> previous_;
};

// A screenshot of one X window: 8-bit RGB, row by row.
struct WindowPixels {
  int width = 0, height = 0;
  std::string rgb;
  // Whether the pixel at (x, y) has this colour, give or take a little.
  bool Near(int x, int y, int r, int g, int b) const;
};
// Takes it through `path`, a scratch file; nullopt when it fails.
std::optional<WindowPixels> CaptureWindow(unsigned long win, const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace jotwick::shell_test
