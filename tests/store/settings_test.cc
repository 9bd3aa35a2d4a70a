// The settings file: its form, what a damaged one falls back to, and its
// store against real files.
#include "store/settings.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/util/files.h"
#include "tests/util/temp_dir.h"

namespace jotwick::store {
namespace {

using testing::ModeOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Snaps any integer to a zoom step: 130 goes to 125, and values beyond either end go to 50 or 300.
// The int64_t extremes matter because a plain 50 - INT64_MIN would overflow.
TEST(Settings, NearestStep) {
  EXPECT_EQ(store::NearestZoomStep(100), 100);
  EXPECT_EQ(store::NearestZoomStep(130), 125);
  EXPECT_EQ(store::NearestZoomStep(1), 50);
  EXPECT_EQ(store::NearestZoomStep(INT64_MIN), 50);
  EXPECT_EQ(store::NearestZoomStep(INT64_MAX), 300);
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
    store::Settings s;
    // 67 is neither the default 100 nor any row's zoom, so a refused decode that touched its
    // output would show. It also proves that "{}" sets 100 rather than leaving the field alone.
    s.editor_zoom = 67;
    const Status st = store::DecodeSettings(r.text, &s);
    EXPECT_EQ(st.ok(), r.ok) << r.text;
    EXPECT_EQ(s.editor_zoom, r.ok ? r.zoom : 67) << r.text;
  }
  store::Settings s;
  // Differs from the default, so a field lost in encoding would come back as 100 and fail.
  s.editor_zoom = 250;
  store::Settings back;
  ASSERT_TRUE(store::DecodeSettings(store::EncodeSettings(s), &back).ok());
  EXPECT_EQ(back, s);
}

TEST(SettingsStore, KeepsWhatWasSavedAndStartsWithDefaultsFromADamagedFile) {
  TempDir dir;
  {
    // The scope destroys this store before the file is checked and reopened.
    store::SettingsStore store(dir.path());
    EXPECT_EQ(store.Load(), store::Settings{});  // no file yet
    store.Save(store::Settings{75});
    store.Save(store::Settings{125});
    store.Close();
    EXPECT_TRUE(store.LastError().ok());
  }
  EXPECT_EQ(ModeOf(dir / "settings.json"), 0600);
  // A new store has no memory of the saves, so 125 must come from the file.
  EXPECT_EQ(store::SettingsStore(dir.path()).Load(), store::Settings{125});

  WriteFile(dir / "settings.json", "{\"editor_zoom\": tru");
  EXPECT_EQ(store::SettingsStore(dir.path()).Load(), store::Settings{});
  EXPECT_EQ(ReadFile(dir / "settings.json"), "{\"editor_zoom\": tru");  // kept until the next save
}

}  // namespace
}  // namespace jotwick::store
