#include "tests/shell/desktop_fixture.h"

#include <cstdlib>
#include <filesystem>

namespace jotwick::shell_test {

void DesktopTest::SetUp() {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-test-env.sh";
  tmp_ = std::make_unique<testing::TempDir>(tag_);
  ASSERT_TRUE(tmp_->ok());
  dir_ = tmp_->path();
  home_ = dir_ + "/home";
  std::filesystem::create_directories(home_);
  // A display of its own: on a shared one, a window of a test running
  // beside this one can take the keyboard focus from ours, and a
  // screenshot of the screen would show it.
  display_ = std::make_unique<PrivateDisplay>(dir_);
  ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  bus_ = std::make_unique<SessionBus>();
  ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
}

void DesktopTest::TearDown() {
  bus_.reset();
  display_.reset();
  tmp_.reset();
}

}  // namespace jotwick::shell_test
