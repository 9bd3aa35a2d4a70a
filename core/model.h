// The workspace records: the state of all tabs, kept between runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace jotwick::core {

// An immutable text shared between the live state and its snapshots. A tab's
// text is never changed in place — every change stores a new text — so a
// snapshot copies only the pointer, never the (possibly large) bytes.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string s)  // NOLINT: implicit, texts are assigned freely
      : p_(s.empty() ? nullptr : std::make_shared<const std::string>(std::move(s))) {}
  SharedText(std::string_view s) : SharedText(std::string(s)) {}  // NOLINT
  SharedText(const char* s) : SharedText(std::string(s)) {}       // NOLINT

  const std::string& str() const { return p_ ? *p_ : Empty(); }
  operator std::string_view() const { return str(); }  // NOLINT
  bool empty() const { return !p_; }
  // True when both hold the very same stored text (not merely equal bytes):
  // nothing replaced one with the other in between.
  bool IsSameStoredText(const SharedText& o) const { return p_ == o.p_; }
  size_t size() const { return p_ ? p_->size() : 0; }

  friend bool operator==(const SharedText& a, const SharedText& b) {
    return a.p_ == b.p_ || a.str() == b.str();
  }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

 private:
  static const std::string& Empty() {
    static const std::string kEmpty;
    return kEmpty;
  }
  std::shared_ptr<const std::string> p_;  // null for the empty text
};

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
// A tab titled `title` (as given), empty, created and updated now.
Tab NewTab(std::string title);
// The state of a first start: one empty tab titled "scratch".
State DefaultState();

}  // namespace jotwick::core
