// The one way a test waits for something another thread or process does:
// the predicate is checked at once and then every few milliseconds until it
// holds or the time is up.
#pragma once

#include <chrono>
#include <thread>

namespace jotwick::testing {

// True as soon as `predicate()` is; false when it still is not after
// `timeout`. The last check comes after the deadline, so a slow machine
// never fails a wait whose condition came true meanwhile.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return predicate();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace jotwick::testing
