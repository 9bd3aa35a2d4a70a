// A GoogleTest fixture for the window tests, over the desktop helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/shell/desktop.h"
#include "tests/util/temp_dir.h"

namespace jotwick::shell_test {

// A test fixture with a desktop of its own: a temporary folder `dir_` with
// an empty home inside, a private display and a private session bus. Skips
// without a display. A test that starts programs ends them in its TearDown
// before calling this one's, which ends the bus and the display.
class DesktopTest : public ::testing::Test {
 protected:
  explicit DesktopTest(std::string tag) : tag_(std::move(tag)) {}
  void SetUp() override;
  void TearDown() override;

  std::string StateDir() const { return home_ + "/.config/jotwick"; }
  std::string StatePath() const { return StateDir() + "/state.json"; }
  EnvChanges Env() const { return ProgramEnv(home_, *bus_); }

  std::unique_ptr<testing::TempDir> tmp_;
  std::string dir_, home_;
  std::unique_ptr<PrivateDisplay> display_;
  std::unique_ptr<SessionBus> bus_;

 private:
  std::string tag_;
};

}  // namespace jotwick::shell_test
