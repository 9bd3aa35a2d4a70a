// Opening and saving the user's own text files: the page's flows by id and
// the original methods by index, which share one save. Files are read and
// written without `mu_`, so that a slow disk never holds up typing.
#include <utility>

#include "base/path.h"
#include "base/quoting.h"
#include "core/tab_commands.h"
#include "service/workspace_service.h"
#include "store/fileio.h"

namespace jotwick::service {
namespace {

// Save of a tab that is bound to no file.
Status NoFilePath() {
  return Status::Error("no file path set \xE2\x80\x94 use Save As first", Status::Kind::kRefused);
}

}  // namespace

void WorkspaceService::BindLocked(core::Tab& t, const std::string& path, core::SharedText text) {
  t.file_path = path;
  t.file_is_dirty = false;
  t.body = std::move(text);
  t.updated_at = Now();
  HandOver();
}

Status WorkspaceService::SaveToFile(FileSave save) {
  const bool to_bound_file = !save.path.has_value();
  const bool text_given = save.text.has_value();
  core::SharedText text = text_given ? core::SharedText(std::move(*save.text)) : core::SharedText();
  std::string id, path = save.path.value_or("");
  {
    // The tab's id is taken before the write, so that the outcome recorded
    // after it goes to the same tab even if tabs were closed or moved
    // meanwhile.
    std::unique_lock<std::mutex> lock = LockStarted();
    id = save.index ? IdAtLocked(*save.index).value_or("") : save.id;
    const core::Tab* t = id.empty() ? nullptr : FindLocked(id);
    if (t == nullptr && !save.index) return NoTab(save.id);
    if (t != nullptr && to_bound_file) path = t->file_path;
    if (t != nullptr && !text_given) text = t->body;
  }
  if (to_bound_file && path.empty()) return NoFilePath();
  if (between_hook_) between_hook_();
  bool gone = false;
  // The outcome is recorded inside the file's turn, so that of two saves to
  // one file the tab ends up with the text the file ends up with.
  Status st = store::SaveFile(path, text.str(), storage_->fs(), [&] {
    if (after_write_hook_) after_write_hook_();
    std::lock_guard<std::mutex> lock(mu_);
    if (id.empty()) return;
    core::Tab* t = FindLocked(id);
    if (t == nullptr) {
      gone = true;
      return;
    }
    // Save (not Save As) of a tab bound elsewhere meanwhile: that file does
    // not hold this text, and its binding stays as it is.
    if (to_bound_file && t->file_path != path) return;
    if (save.retitle) t->title = base::BaseName(path);
    if (text_given) t->body = text;
    t->file_path = path;
    // Keys typed while the file was written are in the tab, not the file.
    t->file_is_dirty = !t->body.IsSameStoredText(text);
    t->updated_at = Now();
    HandOver();
  });
  if (st.ok() && gone) return NoTab(id);
  return st;
}

// ---- By index ----

Result<std::string> WorkspaceService::OpenFile(std::string path) { return store::OpenFile(path); }

// The index-based saves answer for the file alone: a tab closed while its
// file was written is not their failure.
Status WorkspaceService::SaveFileAs(int64_t index, std::string path, std::string text) {
  FileSave save;
  save.index = index;
  save.path = std::move(path);
  save.text = std::move(text);
  const Status st = SaveToFile(std::move(save));
  return st.kind() == Status::Kind::kNoTab ? Status() : st;
}

Status WorkspaceService::SaveCurrentFile(int64_t index, std::string text) {
  FileSave save;
  save.index = index;
  save.text = std::move(text);
  const Status st = SaveToFile(std::move(save));
  return st.kind() == Status::Kind::kNoTab ? Status() : st;
}

// ---- By id ----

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
  int64_t i = core::FindTab(state_, id);
  if (i < 0) return NoTab(id);
  const core::Tab& target = state_.tabs[i];
  if (!target.file_path.empty() || !base::IsBlankText(target.body.str())) {
    i = core::AppendTab(state_, core::MakeTab(UniqueIdLocked(), "", Now()));
  }
  core::ActivateTab(state_, i);
  core::Tab& t = state_.tabs[i];
  t.title = base::BaseName(path);
  // The text is kept byte for byte, so the tab holds exactly the file.
  BindLocked(t, path, std::move(read).value());
  return Opened{state_, t.id, t.body};
}

Result<core::State> WorkspaceService::SaveTabAs(const std::string& id, std::string path) {
  if (path.empty()) return Status::Error("save: no file path given", Status::Kind::kRefused);
  FileSave save;
  save.id = id;
  save.path = std::move(path);
  save.retitle = true;
  const Status st = SaveToFile(std::move(save));
  if (!st.ok()) return st;
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_;
}

Result<core::State> WorkspaceService::SaveTabToFile(const std::string& id) {
  FileSave save;
  save.id = id;
  const Status st = SaveToFile(std::move(save));
  if (!st.ok()) return st;
  std::unique_lock<std::mutex> lock = LockStarted();
  return state_;
}

}  // namespace jotwick::service
