/*
 * Runs child programs for tests and gives them surroundings of their own: a session bus, an X
 * display and screenshots. A child writes to files rather than pipes, so it cannot block on a full
 * pipe and its output can be read while it runs. Its exit status is collected once and kept, and
 * later waits and signals depend on that. The display is itself such a child; once it is up,
 * DISPLAY changes for the whole process, so programs meant to use it must start afterwards.
 */
#include "tests/shell/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace jotwick::shell_test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::string& dir, const std::string& tag,
                           const std::string& cwd)
    : out_path_(dir + "/" + tag + ".out"), err_path_(dir + "/" + tag + ".err") {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // A variable named in env is dropped here whether it is to be set or removed, and the loop
    // below adds back those with a value. Thus HOME appears once, with its new value.
    if (!env.count(name)) envs.push_back(entry);
  }
  for (const auto& [name, value] : env) {
    if (value) envs.push_back(name + "=" + *value);
  }
  std::vector<char*> envp, args;
  // These pointers refer into the strings, so envs must not change until the spawn is done.
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Actions run in order: the output files are opened before the directory changes, so relative
  // output paths still refer to the test's own directory. A relative argv[0] is resolved after the
  // change.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (started() && !status_) {
    // SIGKILL cannot be caught or ignored; the Wait after it reaps the child so that no zombie
    // stays.
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls return the stored status. A child that never
  // started gives nullopt, the same as one still running.
  if (status_ || !started()) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      // An exit with 3 gives 3, an end by SIGTERM (15) gives 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void ChildProcess::Signal(int sig) {
  // Once reaped, the pid may belong to another process, so nothing is sent.
  if (started() && !status_) kill(pid_, sig);
}

std::string ChildProcess::Stdout() const { return ReadFile(out_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(err_path_); }

// The command's exit status is dropped: a failed command and one that prints nothing both give an
// empty string.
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
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                          " --name '^Jotwick$' 2>/dev/null";
  do {
    std::string out = Capture(cmd);
    // With several matches, stoul stops at the end of the first number, so the first window listed
    // is taken.
    if (!out.empty()) return std::stoul(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

SessionBus::SessionBus() {
  // With --fork the daemon outlives the command, so its pid has to come from the output: address
  // first, then pid.
  std::istringstream out(
      Capture("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1"));
  std::string pid;
  std::getline(out, address_);
  std::getline(out, pid);
  if (!pid.empty()) pid_ = std::stoi(pid);
}

SessionBus::~SessionBus() {
  // The guard matters: kill with pid -1 would signal every process this user may signal.
  if (pid_ > 0) kill(pid_, SIGTERM);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

PrivateDisplay::PrivateDisplay(const std::string& dir) {
  if (const char* d = std::getenv("DISPLAY")) previous_ = d;
  // -displayfd 1: the server picks a free display and writes its number to
  // standard output once it accepts clients.
  xvfb_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x900x24",
                               "-nolisten", "tcp"},
      EnvChanges{}, dir, "xvfb");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (xvfb_->started() && std::chrono::steady_clock::now() < deadline) {
    std::string out = xvfb_->Stdout();
    // The newline shows that the number is complete: "12\n" becomes ":12", while a partial "1" is
    // not taken.
    if (!out.empty() && out.back() == '\n') {
      name_ = ":" + out.substr(0, out.size() - 1);
      setenv("DISPLAY", name_.c_str(), 1);
      return;
    }
    // This wait is also the pause between polls. If the server ends, name_ stays empty and ok() is
    // false.
    if (xvfb_->Wait(std::chrono::milliseconds(50))) return;  // it gave up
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

bool WindowPixels::Near(int x, int y, int r, int g, int b) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  // Three bytes a pixel: at width 100, pixel (2, 1) starts at (100 + 2) * 3 = 306.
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
  // %n does not count as a conversion, hence 3. For "P6 2 1 255" consumed is 10; one whitespace
  // byte follows, so the pixels start at 11.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &px.width, &px.height, &maxval, &consumed) != 3 ||
      maxval != 255) {
    return std::nullopt;
  }
  px.rgb = data.substr(consumed + 1);
  // A truncated image is refused here, which keeps the index in Near within rgb.
  if (px.rgb.size() != static_cast<size_t>(px.width) * px.height * 3) return std::nullopt;
  return px;
}

}  // namespace jotwick::shell_test
