// Whatever a peer sends over a live channel: the record reader must neither
// crash nor hang, a record it accepts must read back the same from our own
// wire form (every string it keeps is strict UTF-8), and what it accepts
// stays within the limits that keep a peer from buying work without text:
// sections per edit and per record, no section that changes nothing, no two
// retained lengths in a row, and texts no larger than a live tab may be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "share/live_record.h"

namespace {

using namespace jotwick::share;

void CheckLimits(const LiveRecord& r) {
  const auto* updates = std::get_if<LiveUpdates>(&r);
  if (updates == nullptr) {
    if (const auto* hello = std::get_if<LiveHello>(&r); hello && hello->size > kMaxLiveTextBytes) abort();
    return;
  }
  if (updates->updates.size() > kMaxLiveUpdates) abort();
  size_t sections = 0;
  for (const LiveUpdate& u : updates->updates) {
    if (u.changes.size() > kMaxLiveSectionsPerUpdate) abort();
    sections += u.changes.size();
    int64_t before = 0;
    for (size_t i = 0; i < u.changes.size(); ++i) {
      const LiveChangeSection& s = u.changes[i];
      if (!s.replace && (s.length == 0 || (i > 0 && !u.changes[i - 1].replace))) abort();
      // [0] replaces nothing with nothing; [n,""] is [n] written otherwise.
      if (s.replace && s.length == 0 && s.line_count == 0) abort();
      if (s.replace && s.line_count == 1 && s.lines.empty()) abort();
      before += s.length;
    }
    if (before > kMaxLiveTextBytes) abort();
  }
  if (sections > kMaxLiveSections) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  LiveRecord r;
  LiveRefusal why = LiveRefusal::kNotARecord;
  if (!DecodeLiveRecord(in, &r, &why)) {
    if (why != LiveRefusal::kNotARecord && why != LiveRefusal::kTooManySections &&
        why != LiveRefusal::kTabTooLarge) {
      abort();
    }
    return 0;
  }
  CheckLimits(r);
  const std::string once = EncodeLiveRecord(r);
  LiveRecord back;
  if (!DecodeLiveRecord(once, &back)) abort();
  if (EncodeLiveRecord(back) != once) abort();
  return 0;
}
