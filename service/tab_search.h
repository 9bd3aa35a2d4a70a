// Finding a tab again: titles matched fuzzily, then lines of the tabs' texts,
// searched without the workspace's lock on a thread of lower priority.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/search.h"

namespace jotwick::service {

// Threads: Find is called from any number of bridge workers at once; each
// call searches on a thread of its own and joins it before it returns.
// `searches_` is atomic; the hook is set before the calls it should see.
class TabSearch {
 public:
  // What a search looks at of one tab: taken under the workspace's lock,
  // searched without it (the text is shared, never copied).
  struct Entry {
    std::string id, title;
    core::SharedText body;
  };
  // One result: a tab whose title matches, or a line of a tab's text.
  struct Found {
    std::string id;
    std::string title;
    bool in_title = false;
    std::vector<int64_t> marks;  // a title's matched characters (UTF-16 offsets)
    int64_t line = 0;            // a text match's line, 0-based
    core::LineSnippet snippet;   // and what it shows of it
  };
  struct FindResult {
    // A newer search began before this one was done; `found` is empty.
    bool superseded = false;
    std::vector<Found> found;
  };
  static constexpr size_t kMaxFound = 200;

  // The tabs whose titles fuzzily match `query`, best first (every tab, in
  // order, for an empty query), then the first match of `query` on each
  // line of every tab's text (see core::CaseFoldFinder), tab by tab in
  // order; at most kMaxFound in all. `tabs` is asked once, after this call
  // has counted itself, for the tabs as they stand; a newer call makes an
  // older one stop early.
  FindResult Find(const std::string& query, const std::function<std::vector<Entry>()>& tabs);

  // Runs before each tab's text is searched. Set before the calls it should see.
  void SetBeforeTabSearchedForTesting(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  // Counts Find calls: a search whose number is no longer the latest stops.
  std::atomic<uint64_t> searches_{0};
  std::function<void()> hook_;  // tests only; set before use
};

}  // namespace jotwick::service
