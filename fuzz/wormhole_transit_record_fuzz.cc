// Everything a transit peer can send us: the hints it names through the
// mailbox, and the byte stream of records on the connection, cut at any
// point. None of it may crash, hang, leak or grow the buffer past one record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wormhole/transit_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)wormhole::ParseTransitHints(in);
  (void)wormhole::ParseTransitHelper(in);

  // The first byte picks where the stream is cut; the rest is the stream.
  // Half the runs start with a record sealed under the right key, so the
  // opener gets past the first record and the later ones are reached too.
  static const std::string key(32, 'k');
  constexpr size_t kMaxRecord = 1u << 16;
  wormhole::RecordOpener opener(key, /*sender=*/false, kMaxRecord);
  const size_t step = size > 0 ? 1 + data[0] % 64 : 1;
  std::string stream;
  if (size > 0 && (data[0] & 0x80)) {
    wormhole::RecordSealer peer(key, /*sender=*/true);
    stream = peer.Seal(in.substr(0, 16));
  }
  stream.append(in.substr(size > 0 ? 1 : 0));
  for (size_t at = 0; at < stream.size(); at += step) {
    opener.Feed(std::string_view(stream).substr(at, step));
    while (auto record = opener.Next()) {
      if (!record->ok()) return 0;
      if (record->value().size() > kMaxRecord) __builtin_trap();
    }
    if (opener.buffered() > kMaxRecord + wormhole::kRecordHeader + wormhole::kRecordOverhead + step) {
      __builtin_trap();
    }
  }
  return 0;
}
