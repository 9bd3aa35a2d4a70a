// The user's preferences that are not part of the workspace, kept in
// "settings.json" beside the state file: today the editor's text size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/fs.h"
#include "store/latest_value_writer.h"

namespace jotwick::store {

// The text sizes the editor steps through, in percent.
inline constexpr std::array<int64_t, 13> kEditorZoomSteps = {50,  67,  75,  80,  90,  100, 110,
                                                             125, 150, 175, 200, 250, 300};
inline constexpr int64_t kDefaultEditorZoom = 100;

// The step nearest to `percent` (the smaller one on a tie).
int64_t NearestZoomStep(int64_t percent);

struct Settings {
  int64_t editor_zoom = kDefaultEditorZoom;  // always one of kEditorZoomSteps

  friend bool operator==(const Settings&, const Settings&) = default;
};

// {"editor_zoom": 125}, indented like the state file.
std::string EncodeSettings(const Settings& s);
// Reads that form; members it does not know are skipped, a size that is no
// step becomes the nearest one. Fails, leaving `out` alone, on anything else.
Status DecodeSettings(std::string_view text, Settings* out);

// Threads: Load once, before the first Save; Save from any thread; the
// writer thread alone writes the file.
class SettingsStore {
 public:
  // Keeps the settings in `dir`; `fs` must outlive the store.
  explicit SettingsStore(std::string dir, FileSystem* fs = FileSystem::Real());
  ~SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The kept settings; the defaults when the file is missing, unreadable or
  // damaged (the next Save replaces it): a preference never holds up the
  // start. Only for the process that holds the state directory.
  Settings Load();
  // Hands the settings to the writer without waiting.
  void Save(const Settings& s);
  // Writes what is pending and stops the writer.
  void Close();
  // The most recent write's outcome.
  Status LastError() const;
  const std::string& File() const { return file_; }

 private:
  FileSystem* const fs_;
  const std::string file_;
  mutable std::mutex mu_;
  Status last_err_;  // guarded by mu_
  std::unique_ptr<LatestValueWriter<Settings>> writer_;
};

}  // namespace jotwick::store
