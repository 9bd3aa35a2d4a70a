// The settings file: its form, what a damaged one falls back to, and its
// store against real files.
#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/util/files.h"
#include "tests/util/temp_dir.h"

namespace jotwick::core {
namespace {

using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Values between steps go to the closer one, 130 being 5 away from 125, and values outside stop at
// 50 or 300. The distance from 50 to INT64_MIN does not fit in int64_t, so a plain subtraction
// would overflow.
TEST(Settings, NearestStep) {
  EXPECT_EQ(NearestZoomStep(100), 100);
  EXPECT_EQ(NearestZoomStep(130), 125);
  EXPECT_EQ(NearestZoomStep(1), 50);
  EXPECT_EQ(NearestZoomStep(INT64_MIN), 50);
  EXPECT_EQ(NearestZoomStep(INT64_MAX), 300);
}

TEST(Settings, DecodeTakesItsFormAndRefusesTheRest) {
  const struct {
    const char* text;
    bool ok;
    int64_t zoom;
  } rows[] = {
      {"{\"editor_zoom\": 150}", true, 150},
      {"{\"editor_zoom\": 151, \"later\": [1, {\"x\": null}]}", true, 150},
      {"{}", true, 100},
      {"{\"editor_zoom\": \"150\"}", false, 0},
      {"{\"editor_zoom\": 1.5}", false, 0},
      {"[150]", false, 0},
      {"{\"editor_zoom\": 150", false, 0},
      {"", false, 0},
  };
  for (const auto& r : rows) {
    Settings s;
    // No row expects 67: a refused text must leave it alone, while "{}" turns it into 100, so a
    // successful decode fills a missing member with its default and does not keep the old value.
    s.editor_zoom = 67;
    const Status st = DecodeSettings(r.text, &s);
    EXPECT_EQ(st.ok(), r.ok) << r.text;
    EXPECT_EQ(s.editor_zoom, r.ok ? r.zoom : 67) << r.text;
  }
  Settings s;
  s.editor_zoom = 250;
  Settings back;
  ASSERT_TRUE(DecodeSettings(EncodeSettings(s), &back).ok());
  EXPECT_EQ(back, s);
}

TEST(SettingsStore, KeepsWhatWasSavedAndStartsWithDefaultsFromADamagedFile) {
  TempDir dir;
  {
    SettingsStore store(dir.path());
    EXPECT_EQ(store.Load(), Settings{});  // no file yet
    store.Save(Settings{75});
    store.Save(Settings{125});
    // Close comes before LastError, so the check covers both saves. The later of them must win:
    // the new store below has only the file to load 125 from.
    store.Close();
    EXPECT_TRUE(store.LastError().ok());
  }
  EXPECT_EQ(ModeOf(dir / "settings.json"), 0600);
  EXPECT_EQ(SettingsStore(dir.path()).Load(), Settings{125});

  WriteFile(dir / "settings.json", "{\"editor_zoom\": tru");
  EXPECT_EQ(SettingsStore(dir.path()).Load(), Settings{});
  EXPECT_EQ(ReadFile(dir / "settings.json"), "{\"editor_zoom\": tru");  // kept until the next save
}

}  // namespace
}  // namespace jotwick::core
