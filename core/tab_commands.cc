/*
 * Edits a State's tab list in place and adjusts active_index whenever places shift. CloseTab,
 * ActivateTab, MoveTab and RenameTab check the index they are given before changing anything,
 * while ReopenTab clamps its own. The copy CloseTab hands out in `kept` is what ReopenTab later
 * inserts.
 */
#include "core/tab_commands.h"

#include <algorithm>
#include <utility>

namespace jotwick::core {

int64_t FindTab(const State& s, std::string_view id) {
  for (size_t i = 0; i < s.tabs.size(); ++i) {
    if (s.tabs[i].id == id) return static_cast<int64_t>(i);
  }
  return -1;
}

std::string DefaultTitle(int64_t index) { return "tab " + std::to_string(index + 1); }

int64_t AppendTab(State& s, Tab tab) {
  s.tabs.push_back(std::move(tab));
  s.active_index = static_cast<int64_t>(s.tabs.size()) - 1;
  return s.active_index;
}

int64_t AddTab(State& s, std::string id, Time now) {
  const int64_t n = static_cast<int64_t>(s.tabs.size());
  return AppendTab(s, MakeTab(std::move(id), DefaultTitle(n), now));
}

Closing CloseTab(State& s, int64_t index, Time now) {
  Closing out;
  if (!s.ValidIndex(index)) return out;
  out.changed = true;
  const Tab& t = s.tabs[index];
  // Copied before the erase or the emptying below, since `t` refers into s.tabs.
  if (!t.body.empty() || !t.file_path.empty()) out.kept = ClosedTab{index, t};
  // The list never becomes empty: the last tab keeps its place, binding and
  // title, and only its text goes.
  if (s.tabs.size() == 1) {
    s.tabs[0].body = SharedText();
    s.tabs[0].updated_at = now;
    return out;
  }
  s.tabs.erase(s.tabs.begin() + index);
  const int64_t m = static_cast<int64_t>(s.tabs.size());
  // With three tabs and place 2 active, closing 0 gives 1; closing 2 itself leaves m = 2, so 1
  // again. Closing an active tab further left changes no number: its right-hand neighbour has slid
  // into that place.
  if (index < s.active_index) {
    --s.active_index;  // the active tab moved one place left: follow it
  } else if (s.active_index >= m) {
    s.active_index = m - 1;
  }
  return out;
}

bool ActivateTab(State& s, int64_t index) {
  if (!s.ValidIndex(index)) return false;
  s.active_index = index;
  return true;
}

bool MoveTab(State& s, int64_t from, int64_t to) {
  if (!s.ValidIndex(from)) return false;
  to = std::clamp<int64_t>(to, 0, static_cast<int64_t>(s.tabs.size()) - 1);
  if (to == from) return false;
  const bool has_active = s.ValidIndex(s.active_index);
  // The rotation shifts places, so the active tab is remembered by id and looked up again
  // afterwards; this relies on ids being unique.
  const std::string active = has_active ? s.tabs[s.active_index].id : std::string();
  auto first = s.tabs.begin();
  if (from < to) {
    // Moving 0 to 2 turns A B C D into B C A D.
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    // Moving 3 to 1 turns A B C D into A D B C.
    std::rotate(first + to, first + from, first + from + 1);
  }
  if (has_active) s.active_index = FindTab(s, active);
  return true;
}

bool RenameTab(State& s, int64_t index, std::string title, Time now) {
  if (!s.ValidIndex(index)) return false;
  Tab& t = s.tabs[index];
  t.title = title.empty() ? DefaultTitle(index) : std::move(title);
  t.updated_at = now;
  return true;
}

int64_t ReopenTab(State& s, ClosedTab kept, std::string fresh_id) {
  // The upper bound is the size itself, not the last place, because inserting at the end is valid.
  const int64_t at = std::clamp<int64_t>(kept.index, 0, static_cast<int64_t>(s.tabs.size()));
  if (FindTab(s, kept.tab.id) >= 0) kept.tab.id = std::move(fresh_id);
  s.tabs.insert(s.tabs.begin() + at, std::move(kept.tab));
  s.active_index = at;
  return at;
}

}  // namespace jotwick::core
