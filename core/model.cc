#include "core/model.h"

namespace jotwick::core {

std::string FormatId(int64_t unix_nanos) {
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

std::string GenerateId() { return FormatId(Time::Now().UnixNano()); }

Tab NewTab(std::string title) {
  const Time now = Time::Now();
  Tab t;
  t.id = GenerateId();  // reads the clock again: may lie just after CreatedAt
  t.title = std::move(title);
  t.created_at = now;
  t.updated_at = now;
  return t;
}

State DefaultState() {
  State s;
  s.tabs.push_back(NewTab("scratch"));
  s.active_index = 0;
  s.version = 1;
  return s;
}

}  // namespace jotwick::core
