#include "service/tab_search.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "base/quoting.h"

namespace jotwick::service {
namespace {

// Lets every other thread of the process go first.
void LowerThisThreadsPriority() {
#if defined(__linux__)
  // On Linux a nice value belongs to the thread named by its id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

TabSearch::FindResult TabSearch::Find(const std::string& query,
                                      const std::function<std::vector<Entry>()>& take_tabs) {
  const uint64_t ticket = ++searches_;
  const auto current = [&] { return searches_.load(std::memory_order_relaxed) == ticket; };
  const std::vector<Entry> tabs = take_tabs();
  FindResult out;
  // Titles: the best matches first; ties keep the tab order.
  std::vector<std::pair<core::FuzzyMatch, size_t>> titled;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (std::optional<core::FuzzyMatch> f = core::FuzzyScore(query, tabs[i].title)) {
      titled.emplace_back(std::move(*f), i);
    }
  }
  std::stable_sort(titled.begin(), titled.end(),
                   [](const auto& a, const auto& b) { return a.first.score > b.first.score; });
  for (auto& [f, i] : titled) {
    if (out.found.size() == kMaxFound) break;
    Found r;
    r.id = tabs[i].id;
    r.title = tabs[i].title;
    r.in_title = true;
    r.marks = std::move(f.positions);
    out.found.push_back(std::move(r));
  }
  const core::CaseFoldFinder finder(query);
  if (finder.empty() || base::IsBlankText(query)) return out;
  // The texts are searched on a thread of lower priority, so that a long
  // search never holds up saving what the user types meanwhile.
  std::thread searcher([&] {
    LowerThisThreadsPriority();
    for (const Entry& t : tabs) {
      if (out.found.size() == kMaxFound) break;
      if (hook_) hook_();
      if (!current()) break;
      const std::string& text = t.body.str();
      for (const core::LineMatch& m :
           core::FindFirstPerLine(text, finder, kMaxFound - out.found.size(), current)) {
        Found r;
        r.id = t.id;
        r.title = t.title;
        r.line = m.line;
        r.snippet = core::SnippetOf(text, m);
        out.found.push_back(std::move(r));
      }
    }
  });
  searcher.join();
  out.superseded = !current();
  if (out.superseded) out.found.clear();
  return out;
}

}  // namespace jotwick::service
