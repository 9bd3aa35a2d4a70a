#include "tests/shell/desktop.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/util/wait.h"

// Last: its macros (Status, None, True …) must not meet the headers above.
#include <X11/Xlib.h>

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

bool CloseAsWindowManager(unsigned long win) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = win;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, win, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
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

PrivateDisplay::PrivateDisplay(const std::string& dir) {
  if (const char* d = std::getenv("DISPLAY")) previous_ = d;
  // -displayfd 1: the server picks a free display and writes its number to
  // standard output once it accepts clients.
  // -noreset: by default the server resets whenever its last client leaves,
  // and a reset drops every connection still being set up; a program that
  // starts just as a short-lived client (xdotool) ends then cannot open
  // the display.
  xvfb_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24",
                               "-nolisten", "tcp", "-noreset"},
      EnvChanges{}, dir, "xvfb");
  if (!xvfb_->started()) return;
  std::string out;
  const bool up = testing::WaitUntil(
      [&] {
        out = xvfb_->Stdout();
        // Ended without a number: it gave up, no use waiting on.
        return (!out.empty() && out.back() == '\n') || xvfb_->Wait(std::chrono::milliseconds(0));
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  if (up && !out.empty() && out.back() == '\n') {
    name_ = ":" + out.substr(0, out.size() - 1);
    setenv("DISPLAY", name_.c_str(), 1);
  }
}

PrivateDisplay::~PrivateDisplay() {
  if (previous_) {
    setenv("DISPLAY", previous_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  xvfb_->Signal(SIGTERM);
  xvfb_->Wait(std::chrono::seconds(10));
}

EnvChanges ProgramEnv(const std::string& home, const SessionBus& bus) {
  return {{"HOME", home},
          {"XDG_CONFIG_HOME", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
          {"GDK_BACKEND", "x11"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

std::optional<std::string> ProbeResultIn(const std::string& out) {
  static constexpr std::string_view kMark = "probe: ";
  const size_t at = out.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + kMark.size();
  return out.substr(from, out.find('\n', from) - from);
}

bool WindowPixels::Near(int x, int y, int r, int g, int b) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  auto close = [&](size_t i, int want) {
    return std::abs(static_cast<unsigned char>(rgb[at + i]) - want) <= 8;
  };
  return close(0, r) && close(1, g) && close(2, b);
}

std::optional<WindowPixels> CaptureWindow(unsigned long win, const std::string& path) {
  // A binary PPM (P6, maxval 255) as ImageMagick writes it.
  Capture("import -window " + std::to_string(win) + " -depth 8 ppm:" + path + " 2>/dev/null");
  const std::string data = ReadFile(path);
  WindowPixels px;
  int maxval = 0, consumed = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &px.width, &px.height, &maxval, &consumed) != 3 ||
      maxval != 255) {
    return std::nullopt;
  }
  px.rgb = data.substr(consumed + 1);
  if (px.rgb.size() != static_cast<size_t>(px.width) * px.height * 3) return std::nullopt;
  return px;
}

}  // namespace jotwick::shell_test
