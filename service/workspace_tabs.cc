// The tab commands of WorkspaceService, both ways of naming a tab, and the
// closed tabs they keep. What each command does is core/tab_commands.h's;
// here are the lock, the time, the kept list and the hand-over.
#include <utility>

#include "base/quoting.h"
#include "core/tab_commands.h"
#include "service/workspace_service.h"

namespace jotwick::service {

Status WorkspaceService::NoTab(const std::string& id) {
  return Status::Error("no tab with id " + base::QuoteText(id), Status::Kind::kNoTab);
}

core::Tab* WorkspaceService::FindLocked(const std::string& id) {
  const int64_t i = core::FindTab(state_, id);
  return i < 0 ? nullptr : &state_.tabs[i];
}

std::optional<std::string> WorkspaceService::IdAtLocked(int64_t index) const {
  if (!state_.ValidIndex(index)) return std::nullopt;
  return state_.tabs[index].id;
}

Result<core::State> WorkspaceService::StateOr(const Status& st) const {
  if (!st.ok()) return st;
  return state_;
}

Status WorkspaceService::ChangeTabLocked(const std::string& id,
                                         const std::function<bool(int64_t)>& change) {
  const int64_t i = core::FindTab(state_, id);
  if (i < 0) return NoTab(id);
  if (change(i)) HandOver();
  return Status();
}

Status WorkspaceService::CloseLocked(const std::string& id) {
  return ChangeTabLocked(id, [&](int64_t i) {
    core::Closing c = core::CloseTab(state_, i, Now());
    if (c.kept) KeepClosedLocked(std::move(*c.kept));
    return c.changed;
  });
}

Status WorkspaceService::ActivateLocked(const std::string& id) {
  // A repeated activation is handed over too: the state file is written.
  return ChangeTabLocked(id, [&](int64_t i) { return core::ActivateTab(state_, i); });
}

Status WorkspaceService::RenameLocked(const std::string& id, std::string title) {
  return ChangeTabLocked(id, [&](int64_t i) { return core::RenameTab(state_, i, std::move(title), Now()); });
}

Status WorkspaceService::StoreTextLocked(const std::string& id, core::SharedText body,
                                         int64_t cursor_line) {
  return ChangeTabLocked(id, [&](int64_t i) {
    core::Tab& t = state_.tabs[i];
    // The unsaved mark means "the file on disk differs from this text".
    if (!t.file_path.empty() && !t.file_is_dirty && t.body.str() != body.str()) {
      t.file_is_dirty = true;
    }
    t.body = std::move(body);
    t.cursor_line = cursor_line;
    t.updated_at = Now();
    return true;
  });
}

void WorkspaceService::KeepClosedLocked(store::ClosedTab closed) {
  store::RememberClosed(std::move(closed), &closed_);
  if (installed_ && !stopped_) closed_store_->Save(closed_);  // texts shared, not copied
}

// ---- By index: the tab at the index, then the id-based code ----

core::State WorkspaceService::GetState() {
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_;
}

void WorkspaceService::SaveTab(int64_t index, std::string body, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (std::optional<std::string> id = IdAtLocked(index)) StoreTextLocked(*id, std::move(body), cursor_line);
}

core::State WorkspaceService::NewTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_) return state_;
  core::AddTab(state_, UniqueIdLocked(), Now());
  HandOver();
  return state_;
}

core::State WorkspaceService::CloseTab(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (std::optional<std::string> id = IdAtLocked(index)) CloseLocked(*id);
  return state_;
}

core::State WorkspaceService::SetActiveTab(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (std::optional<std::string> id = IdAtLocked(index)) ActivateLocked(*id);
  return state_;
}

core::State WorkspaceService::RenameTab(int64_t index, std::string title) {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (std::optional<std::string> id = IdAtLocked(index)) RenameLocked(*id, std::move(title));
  return state_;
}

std::string WorkspaceService::GetStorageDir() { return storage_->Dir(); }

std::string WorkspaceService::GetLastError() { return storage_->LastError().message(); }

std::string WorkspaceService::GetTabFilePath(int64_t index) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_.ValidIndex(index) ? state_.tabs[index].file_path : std::string();
}

// ---- By id ----

Result<core::SharedText> WorkspaceService::TabText(const std::string& id) {
  std::unique_lock<std::mutex> lock = LockStarted();
  const core::Tab* t = FindLocked(id);
  if (t == nullptr) return NoTab(id);
  return t->body;
}

Status WorkspaceService::SaveTabText(const std::string& id, std::string body, int64_t cursor_line) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return StoreTextLocked(id, std::move(body), cursor_line);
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
    const core::Tab* now = FindLocked(id);
    if (now == nullptr) return NoTab(id);
    if (!now->body.IsSameStoredText(base)) continue;
    if (!st.ok()) return st;
    // The new text remembers its edits: the store writes those, not the text.
    return StoreTextLocked(
        id, core::SharedText::Edited(std::move(body), base, base_length, changes, new_length), cursor_line);
  }
}

core::State WorkspaceService::AddTab() { return NewTab(); }

Result<core::State> WorkspaceService::CloseTabById(const std::string& id) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return StateOr(CloseLocked(id));
}

Result<core::State> WorkspaceService::ActivateTab(const std::string& id) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return StateOr(ActivateLocked(id));
}

Result<core::State> WorkspaceService::MoveTab(const std::string& id, int64_t to) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return StateOr(ChangeTabLocked(id, [&](int64_t from) { return core::MoveTab(state_, from, to); }));
}

Result<core::State> WorkspaceService::RenameTabById(const std::string& id, std::string title) {
  std::unique_lock<std::mutex> lock = LockStarted();
  return StateOr(RenameLocked(id, std::move(title)));
}

// ---- Closed tabs ----

core::State WorkspaceService::ReopenTab() {
  std::unique_lock<std::mutex> lock = LockStarted();
  if (!installed_ || stopped_ || closed_.empty()) return state_;
  store::ClosedTab c = std::move(closed_.front());
  closed_.erase(closed_.begin());
  core::ReopenTab(state_, std::move(c), UniqueIdLocked());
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

}  // namespace jotwick::service
