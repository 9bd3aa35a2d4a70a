#include "core/model.h"

namespace jotwick::core {

std::string FormatID(int64_t unix_nanos) {
  static const char kHex[] = "0123456789abcdef";
  uint64_t v = static_cast<uint64_t>(unix_nanos);
  char buf[16];
  int n = 0;
  do {
    buf[n++] = kHex[v & 0xf];
    v >>= 4;
  } while (v != 0);
  std::string id;
  id.reserve(n);
  while (n > 0) id.push_back(buf[--n]);
  return id;
}

std::string generateID() { return FormatID(Time::Now().UnixNano()); }

Tab NewTab(std::string title) {
  const Time now = Time::Now();
  Tab t;
  t.ID = generateID();  // reads the clock again: may lie just after CreatedAt
  t.Title = std::move(title);
  t.CreatedAt = now;
  t.UpdatedAt = now;
  return t;
}

State defaultState() {
  State s;
  s.Tabs.push_back(NewTab("scratch"));
  s.ActiveIndex = 0;
  s.Version = 1;
  return s;
}

}  // namespace jotwick::core
