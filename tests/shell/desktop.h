// What the window tests need of the desktop around the program: a private
// session bus, an X display of its own, the program's X window and its
// pixels, and a shell command's output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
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

// Asks the X window `win` to close as a window manager does (the
// WM_DELETE_WINDOW message; GTK turns it into the window's close-request).
// False when the display cannot be opened.
bool CloseAsWindowManager(unsigned long win);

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
  // ":<number>", as DISPLAY names it.
  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::string name_;
  std::optional<std::string> previous_;
};

// What a program started on the test's desktop runs with: `home` as its
// home, `bus` as its session bus, X11 as its backend. GTK, fontconfig and
// WebKit keep process-lifetime caches, so the leak checker stays off there.
EnvChanges ProgramEnv(const std::string& home, const SessionBus& bus);

// What a probe host reported: the rest of the line after "probe: " in its
// standard output `out`; nullopt when it reported nothing.
std::optional<std::string> ProbeResultIn(const std::string& out);

// A screenshot of one X window: 8-bit RGB, row by row.
struct WindowPixels {
  int width = 0, height = 0;
  std::string rgb;
  // Whether the pixel at (x, y) has this colour, give or take a little.
  bool Near(int x, int y, int r, int g, int b) const;
};
// Takes it through `path`, a scratch file; nullopt when it fails.
std::optional<WindowPixels> CaptureWindow(unsigned long win, const std::string& path);

}  // namespace jotwick::shell_test
