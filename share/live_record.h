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

namespace jotwick::share {

// A chunk of the host's text is at most this many bytes, so a record stays
// well under the channel's limit even with every byte escaped.
inline constexpr size_t kLiveChunkBytes = 128u << 10;
// The largest tab that can be edited together: its text's bytes when it is
// shared, and the editor's length (UTF-16 units, a line break one) after
// every edit. A unit takes at least one byte, so a text within the first is
// within the second.
inline constexpr int64_t kMaxLiveTextBytes = int64_t{128} << 20;
// What one record may carry. A section costs the page work whether or not it
// changes anything, so their number is bounded on its own, per edit and per
// record, apart from the text they insert.
inline constexpr size_t kMaxLiveUpdates = 1000;
inline constexpr size_t kMaxLiveSectionsPerUpdate = size_t{1} << 16;
inline constexpr size_t kMaxLiveSections = size_t{1} << 17;
// Separates the inserted lines in LiveChangeSection::lines: UTF-8 never
// holds this byte, and one string per line would cost a peer's three bytes
// ("",) some forty of ours.
inline constexpr char kLiveLineSeparator = '\xFF';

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
// lines that replace it. The decoder refuses what the editor never writes
// and costs work for nothing: a retained length of 0, two retained lengths
// in a row, and a replacement that neither deletes nor inserts ([0]) or
// inserts one empty line ([n,""], which the editor writes as [n]).
struct LiveChangeSection {
  int64_t length = 0;
  bool replace = false;
  size_t line_count = 0;  // 0 for a deletion alone
  std::string lines;      // joined by kLiveLineSeparator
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
// Why a record was refused: not one of the forms, more sections than one
// record or edit may carry, or a tab (announced, or as an edit leaves it)
// over kMaxLiveTextBytes.
enum class LiveRefusal { kNotARecord, kTooManySections, kTabTooLarge };
// Reads one record; false when `text` is anything but one of the forms above
// (unknown keys are ignored), with the reason in *why when given.
bool DecodeLiveRecord(std::string_view text, LiveRecord* out, LiveRefusal* why = nullptr);

// Cuts `text` into chunks of at most kLiveChunkBytes, never inside a UTF-8
// sequence.
std::vector<std::string_view> LiveTextChunks(std::string_view text);

}  // namespace jotwick::share
