// The tab commands on a State, as one table: the workspace before, one
// command, the workspace after, what the command said it changed and what it
// kept for a reopen.
#include "core/tab_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jotwick::core {
namespace {

const Time kBefore = Time::FromUnixNano(1'700'000'000'000'000'000, 3600);
const Time kNow = Time::FromUnixNano(1'750'000'000'000'000'000, 3600);

// A workspace written as its tabs, "|" between them: "*" before the active
// tab's title, "/empty" after a tab without text (the others hold "body of
// <title>"), "@<path>" for a bound file, "#<id>" for an id other than
// "id-<title>". So "A|*B@/n/b.txt" is two tabs, B active and bound.
State Parse(const std::string& text) {
  State s;
  size_t from = 0;
  for (;;) {
    const size_t bar = text.find('|', from);
    std::string token = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    Tab t;
    if (!token.empty() && token[0] == '*') {
      s.active_index = static_cast<int64_t>(s.tabs.size());
      token.erase(0, 1);
    }
    const size_t at = token.find('@');
    if (at != std::string::npos) {
      t.file_path = token.substr(at + 1);
      token.resize(at);
    }
    const bool empty = token.size() >= 6 && token.compare(token.size() - 6, 6, "/empty") == 0;
    if (empty) token.resize(token.size() - 6);
    t.title = token;
    t.id = "id-" + token;
    if (!empty) t.body = "body of " + token;
    t.cursor_line = 3;
    t.created_at = kBefore;
    t.updated_at = kBefore;
    s.tabs.push_back(t);
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  s.version = 1;
  return s;
}

std::string Describe(const State& s) {
  std::string out;
  for (size_t i = 0; i < s.tabs.size(); ++i) {
    const Tab& t = s.tabs[i];
    if (i > 0) out += '|';
    if (static_cast<int64_t>(i) == s.active_index) out += '*';
    out += t.title;
    if (t.body.empty()) out += "/empty";
    if (!t.file_path.empty()) out += "@" + t.file_path;
    if (t.id != "id-" + t.title) out += "#" + t.id;
  }
  return out;
}

// What a command answered: whether it changed the workspace, and what it
// kept for a reopen.
struct Outcome {
  bool changed = false;
  std::optional<ClosedTab> kept;
};
using Command = std::function<Outcome(State&)>;

Command Close(int64_t i) {
  return [i](State& s) {
    Closing c = CloseTab(s, i, kNow);
    return Outcome{c.changed, c.kept};
  };
}
Command Add() {
  return [](State& s) {
    AddTab(s, "new", kNow);
    return Outcome{true, std::nullopt};
  };
}
Command Activate(int64_t i) {
  return [i](State& s) { return Outcome{ActivateTab(s, i), std::nullopt}; };
}
Command Rename(int64_t i, std::string title) {
  return [i, title](State& s) { return Outcome{RenameTab(s, i, title, kNow), std::nullopt}; };
}
// By id, as the page names tabs: an unknown id names no place.
Command Move(std::string id, int64_t to) {
  return [id, to](State& s) { return Outcome{MoveTab(s, FindTab(s, id), to), std::nullopt}; };
}
// Puts back the tab `title` (as Parse makes it) kept at `index`.
Command Reopen(const std::string& title, int64_t index) {
  return [title, index](State& s) {
    ReopenTab(s, ClosedTab{index, Parse(title).tabs[0]}, "fresh");
    return Outcome{true, std::nullopt};
  };
}
Command Then(Command first, Command second) {
  return [first, second](State& s) {
    Outcome a = first(s);
    Outcome b = second(s);
    return Outcome{a.changed || b.changed, a.kept ? a.kept : b.kept};
  };
}

TEST(TabCommands, Table) {
  const struct {
    const char* name;
    std::string before;
    Command command;
    std::string after;
    bool changed;
    std::string kept;     // "<title>@<index>", "" for nothing
    std::string stamped;  // the titles of the tabs stamped with the time, "|" between
  } rows[] = {
      // Closing, four tabs, C or D active.
      {"close left of the active tab: the same tab stays active", "A|B|*C|D", Close(0), "B|*C|D", true, "A@0", ""},
      {"close right of the active tab", "A|B|*C|D", Close(3), "A|B|*C", true, "D@3", ""},
      {"close the active tab: its right-hand neighbour", "A|B|*C|D", Close(2), "A|B|*D", true, "C@2", ""},
      {"close the active, last tab: its left-hand neighbour", "A|B|C|*D", Close(3), "A|B|*C", true, "D@3", ""},
      {"close left of the active, last tab", "A|B|C|*D", Close(0), "B|C|*D", true, "A@0", ""},
      {"close an empty tab bound to nothing: nothing kept", "*A|B/empty", Close(1), "*A", true, "", ""},
      {"close an empty tab bound to a file: kept", "*A|B/empty@/n/b.txt", Close(1), "*A", true, "B@1", ""},
      {"the only tab, bound to a file, is emptied", "*A@/n/a.txt", Close(0), "*A/empty@/n/a.txt", true, "A@0",
       "A"},
      {"close at -1", "A|*B", Close(-1), "A|*B", false, "", ""},
      {"close at the length", "A|*B", Close(2), "A|*B", false, "", ""},
      // Adding: the title follows the length of the list.
      {"add", "*tab 1|B", Add(), "tab 1|B|*tab 3/empty#new", true, "", "tab 3"},
      {"close the first of tab 1, 2, 3, then add", "*tab 1|tab 2|tab 3", Then(Close(0), Add()),
       "tab 2|tab 3|*tab 3/empty#new", true, "tab 1@0", "tab 3"},
      // Renaming: only the empty title gives the default.
      {"rename with the empty title", "*A|B|C|D|E", Rename(4, ""), "*A|B|C|D|tab 5#id-E", true, "", "tab 5"},
      {"rename with blanks: they stay", "*A|B|C|D|E", Rename(4, "  "), "*A|B|C|D|  #id-E", true, "", "  "},
      {"rename", "*A|B", Rename(1, "Ideas \xE2\x9C\x8E"), "*A|Ideas \xE2\x9C\x8E#id-B", true, "",
       "Ideas \xE2\x9C\x8E"},
      {"rename at -1", "*A|B", Rename(-1, "x"), "*A|B", false, "", ""},
      {"rename at the length", "*A|B", Rename(2, "x"), "*A|B", false, "", ""},
      // Activating: the active one again is still a change to hand over.
      {"activate", "*A|B", Activate(1), "A|*B", true, "", ""},
      {"activate the active tab", "*A|B", Activate(0), "*A|B", true, "", ""},
      {"activate at -1", "*A|B", Activate(-1), "*A|B", false, "", ""},
      {"activate at the length", "*A|B", Activate(2), "*A|B", false, "", ""},
      // Moving by id: the active tab stays the same tab.
      {"move rightwards, past the active tab", "A|B|*C|D", Move("id-A", 2), "B|*C|A|D", true, "", ""},
      {"move leftwards, past it", "A|B|*C|D", Move("id-D", 0), "D|A|B|*C", true, "", ""},
      {"move the active tab", "A|B|*C|D", Move("id-C", 0), "*C|A|B|D", true, "", ""},
      {"move beyond the end: to the end", "A|B|*C|D", Move("id-C", 99), "A|B|D|*C", true, "", ""},
      {"move before the start: to the start", "A|B|*C|D", Move("id-B", -5), "B|A|*C|D", true, "", ""},
      {"move to where it stands", "A|*B", Move("id-A", 0), "A|*B", false, "", ""},
      {"move an unknown id", "A|*B", Move("gone", 0), "A|*B", false, "", ""},
      // Reopening: at its place, made active, exactly as kept.
      {"reopen at its place", "A|*C", Reopen("B", 1), "A|*B|C", true, "", ""},
      {"reopen beyond the end: at the end", "*A", Reopen("B", 3), "A|*B", true, "", ""},
      {"reopen while its emptied original holds the id", "*A/empty", Reopen("A", 0), "*A#fresh|A/empty", true,
       "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const State before = Parse(r.before);
    State s = before;
    const Outcome got = r.command(s);
    EXPECT_EQ(Describe(s), r.after);
    EXPECT_EQ(got.changed, r.changed);
    EXPECT_EQ(got.kept ? got.kept->tab.title + "@" + std::to_string(got.kept->index) : "", r.kept);
    if (got.kept) {  // kept exactly as it was before the close
      const int64_t was = FindTab(before, got.kept->tab.id);
      ASSERT_GE(was, 0);
      EXPECT_EQ(got.kept->tab, before.tabs[was]);
    }
    std::string stamped;
    for (const Tab& t : s.tabs) {
      if (t.updated_at == kNow) stamped += (stamped.empty() ? "" : "|") + t.title;
    }
    EXPECT_EQ(stamped, r.stamped);
    // Tabs that were there keep their id, creation time and cursor line;
    // those that were not stamped are unchanged altogether.
    for (const Tab& t : s.tabs) {
      const int64_t was = FindTab(before, t.id);
      if (was < 0) {
        EXPECT_EQ(t.created_at, t.updated_at) << t.id;
        continue;
      }
      const Tab& b = before.tabs[was];
      EXPECT_EQ(t.created_at, b.created_at) << t.id;
      EXPECT_EQ(t.cursor_line, b.cursor_line) << t.id;
      if (t.updated_at != kNow) {
        EXPECT_EQ(t, b) << t.id;
      }
    }
    EXPECT_EQ(s.version, before.version);
    if (!r.changed) {
      EXPECT_EQ(s, before);
    }
  }
}

// A new tab is empty, unbound, and made at the time given.
TEST(TabCommands, AnAddedTabIsEmptyAndUnbound) {
  State s = Parse("*A");
  const int64_t at = AddTab(s, "new", kNow);
  ASSERT_EQ(at, 1);
  const Tab& t = s.tabs[1];
  EXPECT_EQ(t.id, "new");
  EXPECT_TRUE(t.body.empty());
  EXPECT_EQ(t.cursor_line, 0);
  EXPECT_EQ(t.created_at, kNow);
  EXPECT_EQ(t.updated_at, kNow);
  EXPECT_TRUE(t.file_path.empty());
  EXPECT_FALSE(t.file_is_dirty);
}

TEST(TabCommands, FindTab) {
  const State s = Parse("A|B|*C");
  const std::map<std::string, int64_t> want = {{"id-A", 0}, {"id-C", 2}, {"gone", -1}, {"", -1}};
  for (const auto& [id, at] : want) EXPECT_EQ(FindTab(s, id), at) << id;
  EXPECT_EQ(FindTab(State(), "id-A"), -1);
}

}  // namespace
}  // namespace jotwick::core
