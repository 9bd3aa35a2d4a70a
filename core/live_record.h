// The records of a tab edited together, one JSON object each, as they cross
// the live channel between two copies of the program. The host holds the
// text's authority: it sends its hello, the tab's text in chunks, and every
// confirmed edit; the guest sends its hello and the edits it proposes.
//
//   {"t":"hello","name":S[,"title":S,"eol":"\n"|"\r\n"|"\r","size":N]}   host's hello has all four
//   {"t":"text","chunk":S}                        the host's text, in order, `size` bytes in all
//   {"t":"push","version":V,"updates":[U...]}     guest → host: edits made on version V
//   {"t":"updates","from":V,"updates":[U...]}     host → guest: the edits after version V
//   {"t":"cursor","anchor":N,"head":N}            where the sender's selection is
//   {"t":"bye"}                                   the sender stops editing together
//   U = {"clientID":S,"changes":C}, C the editor's change set: an array of
//       retained lengths N and [deleted length N, inserted line S, ...]
//
// Everything decoded here comes from the peer and is untrusted: the decoder
// never throws, refuses every other form, and bounds what it keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace jotwick::core {

// A chunk of the host's text is at most this many bytes, so a record stays
// well under the channel's limit even with every byte escaped.
inline constexpr size_t kLiveChunkBytes = 128u << 10;
// A live tab's text is at most this many bytes.
inline constexpr int64_t kMaxLiveTextBytes = int64_t{256} << 20;
inline constexpr size_t kMaxLiveUpdates = 1000;

struct LiveHello {
  std::string name;
  bool host = false;  // title, eol and size are present
  std::string title, eol;
  int64_t size = 0;
};
struct LiveText {
  std::string chunk;
};
// One section of a change set: a retained length, or a deletion with the
// lines that replace it.
struct LiveChangeSection {
  int64_t length = 0;
  bool replace = false;
  std::vector<std::string> lines;
};
struct LiveUpdate {
  std::string client_id;
  std::vector<LiveChangeSection> changes;
};
struct LiveUpdates {
  bool push = false;  // guest's proposal ("version") or host's confirmation ("from")
  int64_t version = 0;
  std::vector<LiveUpdate> updates;
};
struct LiveCursor {
  int64_t anchor = 0, head = 0;
};
struct LiveBye {};
using LiveRecord = std::variant<LiveHello, LiveText, LiveUpdates, LiveCursor, LiveBye>;

// The record in its wire form, strings escaped by the state codec's writer.
std::string EncodeLiveRecord(const LiveRecord& record);
// Reads one record; false when `text` is anything but one of the forms above
// (unknown keys are ignored).
bool DecodeLiveRecord(std::string_view text, LiveRecord* out);

// Cuts `text` into chunks of at most kLiveChunkBytes, never inside a UTF-8
// sequence.
std::vector<std::string_view> LiveTextChunks(std::string_view text);

}  // namespace jotwick::core
