// The workspace records: the state of all tabs, kept between runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "core/text_changes.h"

namespace jotwick::core {

struct TextEdit;

// An immutable text shared between the live state and its snapshots. A tab's
// text is never changed in place — every change stores a new text — so a
// snapshot copies only the pointer, never the (possibly large) bytes. A text
// made by edits to another remembers them (TextEdit), so that the store can
// write the edits instead of the whole text.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string s)  // NOLINT: implicit, texts are assigned freely
      : p_(s.empty() ? nullptr : std::make_shared<const Stored>(std::move(s), nullptr)) {}
  SharedText(std::string_view s) : SharedText(std::string(s)) {}  // NOLINT
  SharedText(const char* s) : SharedText(std::string(s)) {}       // NOLINT

  // `text`, made from `base` by `changes` (offsets in UTF-16 units of base,
  // `base_length` long; the result `new_length` long).
  static SharedText Edited(std::string text, const SharedText& base, int64_t base_length,
                           std::vector<TextChange> changes, int64_t new_length);

  const std::string& str() const { return p_ ? p_->text : Empty(); }
  operator std::string_view() const { return str(); }  // NOLINT
  bool empty() const { return !p_; }
  // True when both hold the very same stored text (not merely equal bytes):
  // nothing replaced one with the other in between.
  bool IsSameStoredText(const SharedText& o) const { return p_ == o.p_; }
  size_t size() const { return p_ ? p_->text.size() : 0; }
  // Names this stored text among all made in the process: 0 for the empty
  // text, else never used for another.
  uint64_t serial() const { return p_ ? p_->serial : 0; }
  // How this text came from the one before it, or null when it was set whole.
  const TextEdit* edit() const { return p_ ? p_->edit.get() : nullptr; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.p_ == b.p_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

 private:
  struct Stored {
    Stored(std::string t, std::shared_ptr<const TextEdit> e);
    const std::string text;
    const uint64_t serial;
    const std::shared_ptr<const TextEdit> edit;
  };
  static const std::string& Empty() {
    static const std::string kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const Stored> p_;  // null for the empty text
};

// The edits that made a text from the text numbered `base_serial`, and how
// that text came about in turn, as far back as it is kept (a few edits: the
// store writes them long before, and a chain never grows without bound).
struct TextEdit {
  uint64_t base_serial = 0;
  int64_t base_length = 0;
  int64_t new_length = 0;
  std::vector<TextChange> changes;
  std::shared_ptr<const TextEdit> before;
  int depth = 0;  // edits kept behind this one
};

// The edits that lead from the text numbered `since` to `text`, oldest
// first; nullopt when they are not known (the text was set whole on the way,
// or the chain was cut). Empty when `text` is that very text.
std::optional<std::vector<const TextEdit*>> EditsSince(const SharedText& text, uint64_t since);

struct Tab {
  std::string id;            // lower-case hex of Unix nanoseconds at creation
  std::string title;
  SharedText body;
  int64_t cursor_line = 0;   // number of line breaks before the cursor; unbounded
  Time created_at;
  Time updated_at;
  std::string file_path;     // as the user typed it; empty when no file is bound
  bool file_is_dirty = false;  // meaningful only while file_path is set

  friend bool operator==(const Tab&, const Tab&) = default;
};

struct State {
  std::vector<Tab> tabs;
  int64_t active_index = 0;
  int64_t version = 0;

  bool ValidIndex(int64_t i) const { return i >= 0 && i < static_cast<int64_t>(tabs.size()); }
  friend bool operator==(const State&, const State&) = default;
};

// Lower-case hexadecimal, no prefix, no leading zeros, of a Unix time in ns.
std::string FormatId(int64_t unix_nanos);
// A new identifier from the clock.
std::string GenerateId();
// An empty tab with `id`, titled `title` (as given), created and updated
// `now`.
Tab MakeTab(std::string id, std::string title, Time now);
// The same with a fresh id, created and updated now.
Tab NewTab(std::string title);
// The state of a first start: one empty tab titled "scratch".
State DefaultState();

}  // namespace jotwick::core
