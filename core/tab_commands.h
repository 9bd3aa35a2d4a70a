// The tab commands as changes of a State: the one place that says what
// adding, closing, moving, renaming, activating and reopening a tab does.
// The service holds the lock, stamps the time and hands each change to the
// store; these functions only change the value they are given. None reads a
// clock or makes an id: the caller passes both, so a table of
// {state before, command} -> state after tests them whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "core/model.h"

namespace jotwick::core {

// A closed tab and the place in the tab list it was closed at, kept so that
// it can be put back there.
struct ClosedTab {
  int64_t index = 0;
  Tab tab;

  friend bool operator==(const ClosedTab&, const ClosedTab&) = default;
};

// The place of the tab `id`, or -1 when no tab has it.
int64_t FindTab(const State& s, std::string_view id);

// The title of a tab that has none of its own, at `index`: "tab <index + 1>".
std::string DefaultTitle(int64_t index);

// Appends `tab` and makes it active; its place.
int64_t AppendTab(State& s, Tab tab);

// Appends an empty tab with `id`, titled after the length of the list (so
// that after closes a title can come again), and makes it active; its place.
int64_t AddTab(State& s, std::string id, Time now);

// What closing a tab did.
struct Closing {
  bool changed = false;           // false: `index` named no tab, nothing changed
  std::optional<ClosedTab> kept;  // what a reopen puts back; none for an empty
                                  // tab bound to no file, which would reopen as nothing
};
// Closes the tab at `index`; the only tab is emptied instead (its text
// stamped `now`, all else kept). The active tab stays the tab the user is
// in: closing another tab never shows a different one. Closing the active
// tab makes its right-hand neighbour active, or the left-hand one at the end.
Closing CloseTab(State& s, int64_t index, Time now);

// Makes the tab at `index` active, also when it already is. False when
// `index` names no tab.
bool ActivateTab(State& s, int64_t index);

// Moves the tab at `from` to `to` (clamped to the list), the others keeping
// their order and the active tab staying the same tab. False, changing
// nothing, when `from` names no tab or the tab already stands there.
bool MoveTab(State& s, int64_t from, int64_t to);

// Titles the tab at `index` with `title`, or DefaultTitle(index) when
// `title` is empty; any other title is kept as given, blanks included.
// Stamps `now`. False when `index` names no tab.
bool RenameTab(State& s, int64_t index, std::string title, Time now);

// Puts `kept` back where it stood (the end, when the list has grown shorter
// since) exactly as it was, and makes it active. A tab that still holds its
// id (the only tab, emptied by its close) leaves the one coming back
// `fresh_id` instead, so that ids keep naming one tab each. Its place.
int64_t ReopenTab(State& s, ClosedTab kept, std::string fresh_id);

}  // namespace jotwick::core
