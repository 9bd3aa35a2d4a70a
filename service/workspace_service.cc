#include "service/workspace_service.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <utility>

#include "base/path.h"
#include "base/quoting.h"
#include "store/fileio.h"

namespace jotwick::service {
namespace {

// Lets every other thread of the process go first.
void LowerThisThreadsPriority() {
#if defined(__linux__)
  // On Linux a nice value belongs to the thread named by its id.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}

Status NoTab(const std::string& id) {
  return Status::Error("no tab with id " + base::QuoteText(id), Status::Kind::kNoTab);
}

// Save of a tab that is bound to no file.
Status NoFilePath() {
  return Status::Error("no file path set \xE2\x80\x94 use Save As first", Status::Kind::kRefused);
}

}  // namespace

WorkspaceService::WorkspaceService(std::unique_ptr<store::Storage> storage)
    : storage_(std::move(storage)),
      closed_store_(std::make_unique<store::ClosedTabStore>(storage_->Dir(), storage_->fs())),
      settings_store_(std::make_unique<store::SettingsStore>(storage_->Dir(), storage_->fs())) {}

WorkspaceService::~WorkspaceService() = default;

void WorkspaceService::Startup() {
  Result<core::State> loaded = storage_->Load();
  // A file that exists but cannot be read: start with one tab and let the
  // store keep the unreadable file out of harm's way.
  core::State fresh = loaded.ok() ? std::move(loaded).value() : core::DefaultState();
  const std::string& kept = storage_->KeptPath();
  const std::string& kept_journal = storage_->KeptJournalPath();
  std::vector<store::ClosedTab> closed = closed_store_->Load();
  const store::Settings settings = settings_store_->Load();
  bool forget = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (installed_) return;
    state_ = std::move(fresh);
    // Two tabs made in one clock tick (by an older version, or a state file
    // edited by hand) share an id; the later one gets a fresh one.
    std::set<std::string> seen;
    for (core::Tab& t : state_.tabs) {
      if (!seen.insert(t.id).second) {
        t.id = UniqueIdLocked();
        seen.insert(t.id);
      }
    }
    if (!kept.empty()) {
      startup_notice_ = RecoveryNotice(
          "Your previous workspace could not be read, so Jotwick started with a fresh one. "
          "Nothing was deleted: the old file was kept, unchanged, at",
          kept);
    } else if (!kept_journal.empty()) {
      startup_notice_ = RecoveryNotice(
          "Some of your most recent changes could not be read back, so the workspace shows them up to "
          "the last one that could. Nothing was deleted: the record of them was kept, unchanged, at",
          kept_journal);
    }
    closed_ = std::move(closed);
    settings_ = settings;
    installed_ = true;
    forget = forget_at_start_;
  }
  started_cv_.notify_all();
  if (forget) ForgetClosedTabs();
}

WorkspaceService::StartupNotice WorkspaceService::RecoveryNotice(std::string_view message,
                                                                const std::string& kept_path) {
  return {std::string(message), kept_path};
}

std::optional<WorkspaceService::StartupNotice> WorkspaceService::TakeStartupNotice() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return std::exchange(startup_notice_, std::nullopt);
}

void WorkspaceService::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    HandOver();  // also when nothing changed: the file is written once per run
    stopped_ = true;
  }
  started_cv_.notify_all();
  storage_->Close();
  closed_store_->Close();
  settings_store_->Close();
}

Status WorkspaceService::MakeDurable() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!installed_ || stopped_) return Status();
    HandOver();
  }
  // Without the lock: the page's calls go on while the disk works. The
  // closed tabs count too: a tab closed while writes failed lives only there.
  Status st = storage_->Flush();
  Status closed = closed_store_->Flush();
  return st.ok() ? closed : st;
}

bool WorkspaceService::AwaitStarted() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return installed_;
}

std::unique_lock<std::mutex> WorkspaceService::LockStarted() {
  std::unique_lock<std::mutex> lock(mu_);
  started_cv_.wait(lock, [this] { return installed_ || stopped_; });
  return lock;
}

void WorkspaceService::HandOver() {
  if (!installed_ || stopped_) return;
  storage_->Save(state_);  // copies records only; the texts are shared
}

core::Tab* WorkspaceService::FindLocked(const std::string& id) {
  const int64_t i = IndexLocked(id);
  return i < 0 ? nullptr : &state_.tabs[i];
}

int64_t WorkspaceService::IndexLocked(const std::string& id) const {
  for (size_t i = 0; i < state_.tabs.size(); ++i) {
    if (state_.tabs[i].id == id) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t WorkspaceService::FindTab(int64_t index, const std::string& id) const {
  if (state_.ValidIndex(index) && state_.tabs[index].id == id) return index;
  return IndexLocked(id);
}

std::string WorkspaceService::UniqueIdLocked() const {
  for (;;) {
    std::string id = core::GenerateId();
    if (IndexLocked(id) < 0) return id;
  }
}

void WorkspaceService::BindLocked(core::Tab& t, const std::string& path, std::string text,
                                  bool dirty) {
  t.file_path = path;
  t.file_is_dirty = dirty;
  t.body = core::SharedText(std::move(text));
  t.updated_at = Now();
  HandOver();
}

void WorkspaceService::StoreTextLocked(core::Tab& t, core::SharedText body, int64_t cursor_line) {
  // The unsaved mark means "the file on disk differs from this text".
  if (!t.file_path.empty() && !t.file_is_dirty && t.body.str() != body.str()) {
    t.file_is_dirty = true;
  }
  t.body = std::move(body);
  t.cursor_line = cursor_line;
  t.updated_at = Now();
  HandOver();
}

void WorkspaceService::RememberClosedLocked(int64_t index) {
  const core::Tab& t = state_.tabs[index];
  // An empty tab bound to no file would reopen as nothing.
  if (t.body.empty() && t.file_path.empty()) return;
  store::RememberClosed({index, t}, &closed_);
  if (installed_ && !stopped_) closed_store_->Save(closed_);  // texts shared, not copied
}

void WorkspaceService::CloseLocked(int64_t index) {
  RememberClosedLocked(index);
  if (state_.tabs.size() == 1) {
    core::Tab& t = state_.tabs[0];
    t.body = core::SharedText();
    t.updated_at = Now();
    HandOver();
    return;
  }
  state_.tabs.erase(state_.tabs.begin() + index);
  const int64_t m = static_cast<int64_t>(state_.tabs.size());
  if (index < state_.active_index) {
    --state_.active_index;  // the active tab moved one place left: follow it
  } else if (state_.active_index >= m) {
    state_.active_index = m - 1;
  }
  HandOver();
}

// ---- The original bridge methods, by index ----

core::State WorkspaceService::GetState() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_;
}

void WorkspaceService::SaveTab(int64_t index, std::string body, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return;
  StoreTextLocked(state_.tabs[index], std::move(body), cursor_line);
}

core::State WorkspaceService::NewTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_) return state_;
  const int64_t n = static_cast<int64_t>(state_.tabs.size());
  core::Tab t = core::NewTab("tab " + std::to_string(n + 1));
  t.id = UniqueIdLocked();
  state_.tabs.push_back(std::move(t));
  state_.active_index = n;
  HandOver();
  return state_;
}

core::State WorkspaceService::CloseTab(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (state_.ValidIndex(index)) CloseLocked(index);
  return state_;
}

core::State WorkspaceService::SetActiveTab(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return state_;
  state_.active_index = index;
  HandOver();
  return state_;
}

core::State WorkspaceService::RenameTab(int64_t index, std::string title) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!state_.ValidIndex(index)) return state_;
  core::Tab& t = state_.tabs[index];
  t.title = title.empty() ? "tab " + std::to_string(index + 1) : std::move(title);
  t.updated_at = Now();
  HandOver();
  return state_;
}

std::string WorkspaceService::GetStorageDir() { return storage_->Dir(); }

std::string WorkspaceService::GetLastError() { return storage_->LastError().message(); }

std::string WorkspaceService::GetTabFilePath(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_.ValidIndex(index) ? state_.tabs[index].file_path : std::string();
}

Result<std::string> WorkspaceService::OpenFile(std::string path) { return store::OpenFile(path); }

Status WorkspaceService::WriteFileFor(const std::string& id, int64_t index, const std::string& path,
                                      std::string_view text,
                                      const std::function<void(int64_t)>& record) {
  // The file is written without `mu_`: a slow disk must not hold up typing.
  // The outcome is recorded inside the file's turn, so that of two saves to
  // one file the tab ends up with the text the file ends up with.
  return store::SaveFile(path, text, storage_->fs(), [&] {
    if (after_write_hook_) after_write_hook_();
    std::lock_guard<std::mutex> lock(mu_);
    record(id.empty() ? -1 : FindTab(index, id));
  });
}

Status WorkspaceService::SaveFileAs(int64_t index, std::string path, std::string text) {
  std::string id;
  {
    // The tab's id is taken before the write, so that the binding made after
    // it goes to the same tab even if tabs were closed or moved meanwhile.
    std::unique_lock<std::mutex> lock = LockStarted();
    if (state_.ValidIndex(index)) id = state_.tabs[index].id;
  }
  // Without a tab the file is written and nothing is bound.
  return WriteFileFor(id, index, path, text, [&](int64_t i) {
    if (i >= 0) BindLocked(state_.tabs[i], path, std::move(text));
  });
}

Status WorkspaceService::SaveCurrentFile(int64_t index, std::string text) {
  std::string id, path;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    if (state_.ValidIndex(index)) {
      id = state_.tabs[index].id;
      path = state_.tabs[index].file_path;
    }
  }
  if (path.empty()) return NoFilePath();
  return WriteFileFor(id, index, path, text, [&](int64_t i) {
    // A tab bound elsewhere meanwhile does not hold this file's text.
    if (i >= 0 && state_.tabs[i].file_path == path) BindLocked(state_.tabs[i], path, std::move(text));
  });
}

// ---- The page's methods ----

Result<core::SharedText> WorkspaceService::TabText(const std::string& id) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const core::Tab* t = FindLocked(id);
  if (t == nullptr) return NoTab(id);
  return t->body;
}

Status WorkspaceService::SaveTabText(const std::string& id, std::string body, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  core::Tab* t = FindLocked(id);
  if (t == nullptr) return NoTab(id);
  StoreTextLocked(*t, std::move(body), cursor_line);
  return Status();
}

Status WorkspaceService::SaveTabEdits(const std::string& id, int64_t base_length,
                                      const std::vector<core::TextChange>& changes,
                                      int64_t new_length, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  // The edited text is built without `mu_`, so that a big tab never holds
  // up the other calls, and stored only if the tab still holds the text it
  // was built from. Should something have replaced that text meanwhile, the
  // second attempt keeps `mu_` throughout, so it cannot be overtaken again.
  for (bool locked_throughout = false;; locked_throughout = true) {
    const core::Tab* t = FindLocked(id);
    if (t == nullptr) return NoTab(id);
    const core::SharedText base = t->body;
    if (!locked_throughout) lock.unlock();
    std::string body;
    Status st = core::ApplyTextChanges(base.str(), base_length, changes, new_length, &body);
    if (!locked_throughout) {
      if (changes_hook_) changes_hook_();
      lock.lock();
    }
    core::Tab* now = FindLocked(id);
    if (now == nullptr) return NoTab(id);
    if (!now->body.IsSameStoredText(base)) continue;
    if (!st.ok()) return st;
    // The new text remembers its edits: the store writes those, not the text.
    StoreTextLocked(*now, core::SharedText::Edited(std::move(body), base, base_length, changes, new_length),
                    cursor_line);
    return Status();
  }
}

core::State WorkspaceService::AddTab() { return NewTab(); }

WorkspaceService::FindResult WorkspaceService::FindInTabs(const std::string& query) {
  const uint64_t ticket = ++searches_;
  const auto current = [&] { return searches_.load(std::memory_order_relaxed) == ticket; };
  struct Entry {
    std::string id, title;
    core::SharedText body;
  };
  std::vector<Entry> tabs;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    tabs.reserve(state_.tabs.size());
    for (const core::Tab& t : state_.tabs) tabs.push_back(Entry{t.id, t.title, t.body});
  }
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
      if (search_hook_) search_hook_();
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

store::Settings WorkspaceService::GetSettings() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return settings_;
}

store::Settings WorkspaceService::SetEditorZoom(int64_t percent) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t zoom = store::NearestZoomStep(percent);
  if (!installed_ || stopped_ || zoom == settings_.editor_zoom) return settings_;
  settings_.editor_zoom = zoom;
  settings_store_->Save(settings_);
  return settings_;
}

Result<core::State> WorkspaceService::CloseTabById(const std::string& id) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t i = IndexLocked(id);
  if (i < 0) return NoTab(id);
  CloseLocked(i);
  return state_;
}

Result<core::State> WorkspaceService::ActivateTab(const std::string& id) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t i = IndexLocked(id);
  if (i < 0) return NoTab(id);
  state_.active_index = i;
  HandOver();
  return state_;
}

Result<core::State> WorkspaceService::MoveTab(const std::string& id, int64_t to) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t from = IndexLocked(id);
  if (from < 0) return NoTab(id);
  to = std::clamp<int64_t>(to, 0, static_cast<int64_t>(state_.tabs.size()) - 1);
  if (to == from) return state_;
  const bool has_active = state_.ValidIndex(state_.active_index);
  const std::string active = has_active ? state_.tabs[state_.active_index].id : std::string();
  auto first = state_.tabs.begin();
  if (from < to) {
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
  if (has_active) state_.active_index = IndexLocked(active);
  HandOver();
  return state_;
}

Result<core::State> WorkspaceService::RenameTabById(const std::string& id, std::string title) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const int64_t i = IndexLocked(id);
  if (i < 0) return NoTab(id);
  core::Tab& t = state_.tabs[i];
  t.title = base::IsBlankText(title) ? "tab " + std::to_string(i + 1) : std::move(title);
  t.updated_at = Now();
  HandOver();
  return state_;
}

core::State WorkspaceService::ReopenTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_ || stopped_ || closed_.empty()) return state_;
  store::ClosedTab c = std::move(closed_.front());
  closed_.erase(closed_.begin());
  const int64_t n = static_cast<int64_t>(state_.tabs.size());
  const int64_t at = std::clamp<int64_t>(c.index, 0, n);
  // Closing the only tab keeps it (emptied) under the same id, so the copy
  // coming back may need another.
  if (IndexLocked(c.tab.id) >= 0) c.tab.id = UniqueIdLocked();
  state_.tabs.insert(state_.tabs.begin() + at, std::move(c.tab));
  state_.active_index = at;
  closed_store_->Save(closed_);
  HandOver();
  return state_;
}

Status WorkspaceService::ForgetClosedTabs() {
  uint64_t ticket, whole;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    if (!installed_ || stopped_) return Status();
    closed_.clear();
    // Asked under the lock, so that it falls between the closes before it
    // and those after it; waited for without it.
    ticket = closed_store_->Forget();
    // The closed tabs' texts are still in the state file and the journal
    // (the journal only says the tab went): the workspace is written whole
    // at once, which leaves neither holding them.
    whole = storage_->SaveWhole(state_);
  }
  const Status forgotten = closed_store_->AwaitForgotten(ticket);
  const Status written = storage_->AwaitWhole(whole);
  return forgotten.ok() ? written : forgotten;
}

void WorkspaceService::ForgetClosedTabsWhenStarted() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!installed_) {
      forget_at_start_ = true;
      return;
    }
  }
  ForgetClosedTabs();
}

Result<WorkspaceService::Opened> WorkspaceService::OpenFileInTab(const std::string& id,
                                                                 std::string path) {
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    if (FindLocked(id) == nullptr) return NoTab(id);
  }
  // Read once, without `mu_`, like every file operation.
  Result<std::string> read = store::OpenFile(path);
  if (!read.ok()) return read.status();
  if (between_hook_) between_hook_();
  std::unique_lock<std::mutex> lock = LockStarted();
  int64_t i = IndexLocked(id);
  if (i < 0) return NoTab(id);
  const core::Tab& target = state_.tabs[i];
  if (!target.file_path.empty() || !base::IsBlankText(target.body.str())) {
    core::Tab t = core::NewTab("");
    t.id = UniqueIdLocked();
    state_.tabs.push_back(std::move(t));
    i = static_cast<int64_t>(state_.tabs.size()) - 1;
  }
  core::Tab& t = state_.tabs[i];
  t.title = base::BaseName(path);
  state_.active_index = i;
  // The text is kept byte for byte, so the tab holds exactly the file.
  BindLocked(t, path, std::move(read).value());
  return Opened{state_, t.id, t.body};
}

Result<core::State> WorkspaceService::WriteTabFile(const std::string& id, std::string path,
                                                   bool retitle) {
  core::SharedText text;
  {
    std::unique_lock<std::mutex> lock = LockStarted();
    const core::Tab* t = FindLocked(id);
    if (t == nullptr) return NoTab(id);
    if (path.empty()) path = t->file_path;
    text = t->body;
  }
  if (path.empty()) return NoFilePath();
  if (between_hook_) between_hook_();
  bool gone = false;
  Status st = WriteFileFor(id, -1, path, text.str(), [&](int64_t i) {
    if (i < 0) {
      gone = true;
      return;
    }
    core::Tab& t = state_.tabs[i];
    // Save (not Save As) of a tab bound elsewhere meanwhile: that file does
    // not hold this text, and its binding stays as it is.
    if (!retitle && t.file_path != path) return;
    if (retitle) t.title = base::BaseName(path);
    t.file_path = path;
    // Keys typed while the file was written are in the tab, not the file.
    t.file_is_dirty = !t.body.IsSameStoredText(text);
    t.updated_at = Now();
    HandOver();
  });
  if (!st.ok()) return st;
  // The file is written; its tab was closed while it was.
  if (gone) return NoTab(id);
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_;
}

Result<core::State> WorkspaceService::SaveTabAs(const std::string& id, std::string path) {
  if (path.empty()) return Status::Error("save: no file path given", Status::Kind::kRefused);
  return WriteTabFile(id, std::move(path), /*retitle=*/true);
}

Result<core::State> WorkspaceService::SaveTabToFile(const std::string& id) {
  return WriteTabFile(id, "", /*retitle=*/false);
}

// ---- For the share service ----

core::Tab WorkspaceService::ActiveTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_ || !state_.ValidIndex(state_.active_index)) return core::Tab();
  return state_.tabs[state_.active_index];
}

std::string WorkspaceService::AddReceivedTab(std::string title, std::string body) {
  std::unique_lock<std::mutex> lock = LockStarted();
  // Without an installed workspace there is nowhere to put the tab.
  if (!installed_ || stopped_) return "";
  core::Tab t = core::NewTab(std::move(title));
  t.id = UniqueIdLocked();
  t.body = core::SharedText(std::move(body));
  state_.tabs.push_back(std::move(t));
  state_.active_index = static_cast<int64_t>(state_.tabs.size()) - 1;
  HandOver();
  return state_.tabs.back().id;
}

}  // namespace jotwick::service
