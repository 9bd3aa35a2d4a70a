// The test displays themselves: a window test is only as sound as the
// display its program starts on.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/shell/desktop.h"
#include "tests/util/temp_dir.h"

namespace jotwick::shell_test {
namespace {

// A connection to display `name` (":N") that has not begun its setup yet,
// which is where a starting program stands for a moment; -1 on failure.
// Tries the abstract socket first and then the file, as X clients do.
int OpenBareConnection(const std::string& name) {
  const std::string path = "/tmp/.X11-unix/X" + name.substr(1);
  for (bool abstract : {true, false}) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t skip = abstract ? 1 : 0;  // an abstract name starts with NUL
    path.copy(addr.sun_path + skip, sizeof addr.sun_path - 1 - skip);
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + path.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
    close(fd);
  }
  return -1;
}

// A server that resets when its last client leaves drops the connections
// still being set up: a program starting just as a short-lived client
// (the tests' xdotool) ended would fail with "cannot open the display".
TEST(PrivateDisplayTest, KeepsAConnectionBeingSetUpWhenTheLastClientLeaves) {
  testing::TempDir tmp("jotwick-display");
  ASSERT_TRUE(tmp.ok());
  PrivateDisplay display(tmp.path());
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";

  const int fd = OpenBareConnection(display.name());
  ASSERT_GE(fd, 0) << "cannot reach " << display.name();
  // A whole client comes and goes while ours waits half-made.
  EXPECT_NE(Capture("xdotool getdisplaygeometry"), "");
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 2000), 0) << "the server closed a connection being set up";
  close(fd);
}

}  // namespace
}  // namespace jotwick::shell_test
