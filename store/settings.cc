/*
 * Keeps the editor's zoom in a small JSON file, snapping any number read from it to a fixed step.
 * Saves pass through a background writer, whose hook encodes the settings, replaces the file and
 * records the outcome under `mu_`. Loading reads the file directly and first removes leftover
 * temporary files, so it must come before any save whose temporary file it could delete.
 */
#include "store/settings.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/path.h"
#include "store/replace_file.h"

namespace jotwick::store {

int64_t NearestZoomStep(int64_t percent) {
  int64_t best = kEditorZoomSteps.front();
  for (const int64_t step : kEditorZoomSteps) {
    // Distances in unsigned arithmetic: `percent` may be any 64-bit value.
    const auto d = [percent](int64_t s) {
      return percent > s ? static_cast<uint64_t>(percent) - static_cast<uint64_t>(s)
                         : static_cast<uint64_t>(s) - static_cast<uint64_t>(percent);
    };
    // The steps ascend and the comparison is strict, so a tie keeps the smaller step: 105 is 5
    // away from both 100 and 110 and gives 100.
    if (d(step) < d(best)) best = step;
  }
  return best;
}

std::string EncodeSettings(const Settings& s) {
  std::string out = "{\n  \"editor_zoom\": ";
  base::AppendJsonInt(s.editor_zoom, &out);
  out += "\n}";
  return out;
}

Status DecodeSettings(std::string_view text, Settings* out) {
  base::JsonReader r(text, 16);
  Settings s;
  bool ok = r.Peek() == base::JsonReader::Kind::kObject && r.BeginObject();
  std::string key;
  while (ok && r.NextMember(&key)) {
    if (key == "editor_zoom") {
      int64_t zoom = 0;
      ok = r.Peek() == base::JsonReader::Kind::kNumber && r.ReadInt64(&zoom);
      // This runs even after a failed read; `ok` is then false, so `s` never reaches `out`.
      s.editor_zoom = NearestZoomStep(zoom);
    } else {
      ok = r.SkipValue();
    }
  }
  if (!ok || r.failed() || !r.AtEnd()) {
    return Status::Error("settings: unparsable at byte " + std::to_string(r.offset()));
  }
  *out = s;
  return Status();
}

SettingsStore::SettingsStore(std::string dir, FileSystem* fs)
    : fs_(fs), file_(base::JoinPath(dir, "settings.json")) {
  LatestValueWriter<Settings>::Hooks hooks;
  hooks.write = [this](Settings&& s) {
    Status st = ReplaceFile(fs_, file_, EncodeSettings(s), 0600);
    // Locked only after the file work, so LastError never waits for the disk.
    std::lock_guard<std::mutex> l(mu_);
    last_err_ = std::move(st);
  };
  writer_ = std::make_unique<LatestValueWriter<Settings>>(std::move(hooks));
}

SettingsStore::~SettingsStore() { Close(); }

Settings SettingsStore::Load() {
  RemoveLeftOverTemps(fs_, file_);
  Settings s;
  std::string text;
  int err = 0;
  if (fs_->ReadFile(file_, &text, &err).ok()) (void)DecodeSettings(text, &s);
  return s;
}

void SettingsStore::Save(const Settings& s) { writer_->Hand(s); }

void SettingsStore::Close() { writer_->Close(); }

Status SettingsStore::LastError() const {
  std::lock_guard<std::mutex> l(mu_);
  return last_err_;
}

}  // namespace jotwick::store
