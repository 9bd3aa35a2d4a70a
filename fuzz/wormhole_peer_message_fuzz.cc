// Everything a peer can put in the mailbox: the key exchange body, the
// sealed bytes of a phase, and the plaintext inside (versions, offers,
// answers, errors). None of it may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wormhole/crypto.h"
#include "wormhole/spake2.h"
#include "wormhole/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)wormhole::ParsePeerMessage(in);
  (void)wormhole::ParseVersions(in);
  (void)wormhole::FromHex(in);
  (void)wormhole::Open(std::string(32, 'k'), in);
  auto pake = wormhole::ParsePake(in);
  static const wormhole::Spake2Symmetric us("4-purple-sausages", "fuzz");
  (void)us.Finish(pake.ok() ? std::string_view(*pake) : in);
  return 0;
}
