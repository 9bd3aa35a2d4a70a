// Helpers shared by the wormhole tests: running the Debian interop peers
// (python-spake2, the magic-wormhole CLI) as bounded child processes of the
// shared runner.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/child_process.h"
#include "tests/util/files.h"
#include "wormhole/error.h"

namespace wormhole_test {

using Process = jotwick::testing::ChildProcess;
using jotwick::testing::ReadFile;

inline std::string TempPath(const std::string& stem) {
  std::string tmpl = "/tmp/jotwick-wh-" + stem + "-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) close(fd);
  return tmpl;
}

// Runs a Python script with Debian's interpreter (which has python-spake2
// and magic-wormhole); returns its stdout, or std::nullopt if it failed.
inline std::optional<std::string> RunDebianPython(const std::string& script,
                                                  const std::vector<std::string>& args = {}) {
  std::string path = TempPath("py");
  std::ofstream(path) << script;
  std::vector<std::string> argv = {"/usr/bin/python3", path};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  auto status = p.Wait(std::chrono::seconds(20));
  unlink(path.c_str());
  if (!status || *status != 0) return std::nullopt;
  return p.Stdout();
}

inline bool HaveDebianPythonModule(const std::string& module) {
  return RunDebianPython("import " + module + "\n").has_value();
}

// Whether something listens on 127.0.0.1:`port` within `timeout`, asked
// every 50 ms: a server started by a test takes a moment to open its port.
inline bool WaitUntilListening(uint16_t port, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  do {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// The local mailbox server's URL, or "" when the test environment has none.
inline std::string MailboxUrl() {
  const char* url = std::getenv("JOTWICK_TEST_MAILBOX_URL");
  return url ? url : "";
}

}  // namespace wormhole_test

namespace wormhole {

// How a failed check shows an error: its kind by name, then its text.
inline void PrintTo(const Error& e, std::ostream* os) {
  static constexpr const char* kNames[] = {"invalid",  "unreachable", "lost",     "closed",
                                           "timed out", "cancelled",  "refused",  "protocol",
                                           "flooded",  "not reading", "too large", "unavailable"};
  *os << kNames[static_cast<int>(e.kind())] << ": \"" << e.text() << "\"";
}

}  // namespace wormhole
