// What sharing needs of the workspace, and all it may reach of it: the tab
// to send, and a place for a tab received. The service's workspace
// implements it; sharing never sees the tab list or its lock.
#pragma once

#include <string>

#include "core/model.h"

namespace jotwick::share {

class SharedTabs {
 public:
  virtual ~SharedTabs() = default;
  // A copy of the active tab; an empty one when nothing is installed.
  virtual core::Tab ActiveTab() = 0;
  // Appends a tab with `title` and `body`, made active and kept; its id, or
  // "" when there is no workspace to put it in.
  virtual std::string AddReceivedTab(std::string title, std::string body) = 0;
};

}  // namespace jotwick::share
