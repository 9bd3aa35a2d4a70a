// State files and opened files of hostile shape, through the real service:
// each one loads or is refused as documented, the service answers bridge
// calls, and the user's bytes are never lost.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/state_json.h"
#include "service/app.h"
#include "service/dispatch.h"
#include "store/fileio.h"
#include "store/fs.h"
#include "store/storage.h"
#include "tests/util/files.h"
#include "tests/util/temp_dir.h"

namespace jotwick::testing {
namespace {

constexpr size_t kMB = 1 << 20;

core::State TwoTabs(std::string body0, std::string body1) {
  core::State s;
  for (std::string* body : {&body0, &body1}) {
    core::Tab t = core::NewTab("tab");
    t.id += std::to_string(s.tabs.size());
    t.body = std::move(*body);
    s.tabs.push_back(std::move(t));
  }
  s.version = 7;
  return s;
}

std::vector<std::string> Bodies(const core::State& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tabs) out.push_back(t.body.str());
  return out;
}

// `s` as the bridge's JSON string, for texts whose only special characters
// are the quotation mark, the backslash, the line feed and single bytes that
// are not UTF-8 (each arrives as \ufffd) when `not_utf8` says so.
std::string Quote(const std::string& s, bool not_utf8 = false) {
  std::string out = "\"";
  out.reserve(s.size() + s.size() / 8 + 2);
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
    } else if (not_utf8 && static_cast<unsigned char>(c) >= 0x80) {
      out += "\\ufffd";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The bodies, each cut to its first 40 bytes, for failure messages.
std::string Show(const std::vector<std::string>& bodies) {
  std::vector<std::string> cut;
  for (const auto& b : bodies) cut.push_back(b.substr(0, 40));
  return ::testing::PrintToString(cut);
}

// Starts the service over `dir` and returns the state its bridge answers.
struct Service {
  std::unique_ptr<service::App> app;
  explicit Service(const std::string& dir) {
    auto st = store::Storage::OpenAt(dir);
    EXPECT_TRUE(st.ok()) << st.status().message();
    if (!st.ok()) return;
    app = std::make_unique<service::App>(std::move(st).value());
    app->Startup(nullptr);
  }
  ~Service() {
    if (app) app->Shutdown();
  }
};

TEST(HostileStateFile, LoadsOrIsKeptAside) {
  const std::string big = core::EncodeState(
      [] {
        core::State s;
        for (int i = 0; i < 50; ++i) {
          core::Tab t = core::NewTab("big");
          t.id += std::to_string(i);
          t.body = std::string(kMB, static_cast<char>('a' + i % 26));
          s.tabs.push_back(std::move(t));
        }
        s.version = 3;
        return s;
      }(),
      core::Layout::kIndented);
  const std::string line20 = core::EncodeState(TwoTabs(std::string(20 * kMB, 'x'), "y"), core::Layout::kCompact);
  const std::string plain = core::EncodeState(TwoTabs("milk", "eggs"), core::Layout::kIndented);
  auto replaced = [&](std::string from, std::string to) {
    std::string s = plain;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::string deep =
      R"({"tabs":)" + std::string(100000, '[') + std::string(100000, ']') + "}";

  struct Row {
    const char* name;
    std::string bytes;
    // Loaded: the bodies the service holds. Empty: refused, so the
    // first-start state, with the file kept aside byte for byte.
    std::vector<std::string> bodies;
  } rows[] = {
      {"50 MB of valid JSON", big, {}},
      {"20 MB single line", line20, {std::string(20 * kMB, 'x'), "y"}},
      {"invalid UTF-8 in strings", replaced("\"milk\"", "\"mi\xff\xc3lk\xe2\x82\""),
       {"mi\xEF\xBF\xBD\xEF\xBF\xBDlk\xEF\xBF\xBD\xEF\xBF\xBD", "eggs"}},
      {"escaped NUL", replaced("\"milk\"", "\"mi\\u0000lk\""), {std::string("mi\0lk", 5), "eggs"}},
      {"raw NUL in a string", replaced("\"milk\"", std::string("\"mi\0lk\"", 7)), {}},
      {"NUL after the text", plain + std::string(1, '\0'), {}},
      {"deep nesting", deep, {}},
      {"truncated in half", plain.substr(0, plain.size() / 2), {}},
      {"last brace missing", plain.substr(0, plain.size() - 1), {}},
      {"truncated 20 MB line", line20.substr(0, 10 * kMB), {}},
  };
  // The 50 MB file loads as written.
  for (auto& [name, bytes, bodies] : rows) {
    if (bytes == big) {
      core::State s;
      EXPECT_TRUE(core::DecodeState(big, &s).ok());
      bodies = Bodies(s);
    }
  }

  const std::vector<std::string> fresh = Bodies(core::DefaultState());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    WriteFile(dir / "state.json", r.bytes);
    const bool refused = r.bodies.empty();
    {
      Service svc(dir.path());
      ASSERT_TRUE(svc.app);
      shell::CallResult got = service::Dispatch(*svc.app, "GetState", "[]");
      ASSERT_TRUE(got.ok) << got.error;
      core::State state;
      Status decoded = core::DecodeState(got.json, &state);
      ASSERT_TRUE(decoded.ok()) << decoded.message();
      EXPECT_TRUE(Bodies(state) == (refused ? fresh : r.bodies)) << Show(Bodies(state));
      // Still answers a change.
      EXPECT_TRUE(service::Dispatch(*svc.app, "NewTab", "[]").ok);
    }
    auto kept = FilesStartingWith(dir.path(), "state.json.corrupt-");
    if (refused) {
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(ReadFile(kept[0]) == r.bytes) << "the kept file differs";
    } else {
      EXPECT_TRUE(kept.empty());
    }
    // The file written at shutdown holds the loaded tabs and the new one.
    auto reopened = store::Storage::OpenAt(dir.path());
    ASSERT_TRUE(reopened.ok());
    auto loaded = reopened.value()->Load();
    ASSERT_TRUE(loaded.ok());
    std::vector<std::string> want = refused ? fresh : r.bodies;
    want.push_back("");
    EXPECT_TRUE(Bodies(*loaded) == want) << Show(Bodies(*loaded));
  }
}

TEST(HostileOpenedFile, OpensOrIsRefusedAndStaysUnchanged) {
  std::string fifty;
  fifty.reserve(50 * kMB);
  while (fifty.size() < 50 * kMB) fifty += "a line of ordinary text, repeated many times\n";
  const std::string binary_error =
      "open: \"f.dat\" looks like a binary file \xE2\x80\x94 only text files are supported";
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;    // "" → opens
    std::string content;  // the file's bytes, when it opens
  } rows[] = {
      {"NUL byte", std::string("text\0more", 9), binary_error, ""},
      {"NUL far in", std::string(8000, 'a') + std::string(1, '\0'), binary_error, ""},
      {"mostly invalid UTF-8", std::string(100, '\xff') + "abc", binary_error, ""},
      {"a few invalid bytes", "caf\xe9 au lait, cr\xe8me\n", "", "caf\xe9 au lait, cr\xe8me\n"},
      {"one 4 MB line", std::string(4 * kMB, 'q'), "", std::string(4 * kMB, 'q')},
      {"50 MB of text", fifty, "", fifty},
  };
  TempDir dir;
  Service svc(dir.path());
  ASSERT_TRUE(svc.app);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = dir / "f.dat";
    WriteFile(path, r.bytes);
    shell::CallResult got = service::Dispatch(*svc.app, "OpenFile", "[" + Quote(path) + "]");
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_TRUE(got.json == "{\"error\":" + Quote(r.error) + ",\"content\":" + Quote(r.content, true) + "}")
        << got.json.substr(0, 120);
    EXPECT_TRUE(ReadFile(path) == r.bytes) << "the file changed";
    EXPECT_TRUE(service::Dispatch(*svc.app, "GetState", "[]").ok);
  }
}

// What another user may have put in the target's folder before a save: a
// file or a link under the very name the save picks for its temporary file
// (planted by `PlantingFs` at the moment of creation, as if guessed), or a
// link as the target itself. The save never writes through a planted name,
// never reuses a planted file, and leaves a link in place.
class PlantingFs : public store::FileSystem {
 public:
  std::function<void(const std::string& tmp)> plant;
  std::vector<std::string> temps;  // every temporary name the save used
  Status CreateFileSynced(const std::string& path, std::string_view data, mode_t mode) override {
    temps.push_back(path);
    if (plant) plant(path);
    return FileSystem::CreateFileSynced(path, data, mode);
  }
};

TEST(HostileSaveTarget, PlantedNamesAreRefusedAndLinksStayLinks) {
  struct Row {
    const char* name;
    // Sets the folder up; returns the path the save is asked to write.
    std::function<std::string(const TempDir&, PlantingFs&)> setup;
    std::string error_start;  // "" → the save succeeds
    // Checks the folder afterwards; "" when all is as it must be.
    std::function<std::string(const TempDir&)> check;
  } rows[] = {
      {"a file planted under the temporary name",
       [](const TempDir& d, PlantingFs& fs) {
         WriteFile(d / "t.txt", "old");
         fs.plant = [](const std::string& tmp) {
           WriteFile(tmp, "planted");
           ::chmod(tmp.c_str(), 0666);
         };
         return d / "t.txt";
       },
       "save: write temp file: open ",
       [](const TempDir& d) -> std::string {
         auto planted = FilesStartingWith(d.path(), "t.txt.jotwick-");
         if (planted.size() != 1) return "the planted file is gone";
         if (ReadFile(planted[0]) != "planted" || ModeOf(planted[0]) != 0666) {
           return "the planted file was reused";
         }
         return ReadFile(d / "t.txt") == "old" ? "" : "the target changed";
       }},
      {"a link planted under the temporary name",
       [](const TempDir& d, PlantingFs& fs) {
         WriteFile(d / "victim", "keep me");
         fs.plant = [&d](const std::string& tmp) { ::symlink((d / "victim").c_str(), tmp.c_str()); };
         return d / "t.txt";
       },
       "save: write temp file: open ",
       [](const TempDir& d) -> std::string {
         if (ReadFile(d / "victim") != "keep me") return "the write went through the link";
         return Exists(d / "t.txt") ? "a target appeared" : "";
       }},
      {"the old fixed temporary name, planted", 
       [](const TempDir& d, PlantingFs&) {
         WriteFile(d / "t.txt.jotwick.tmp", "planted");
         ::chmod((d / "t.txt.jotwick.tmp").c_str(), 0666);
         return d / "t.txt";
       },
       "",
       [](const TempDir& d) -> std::string {
         if (ReadFile(d / "t.txt.jotwick.tmp") != "planted") return "the planted file was used";
         return ModeOf(d / "t.txt") == 0644 ? "" : "the new file took the planted file's mode";
       }},
      {"the target is a link to a private file",
       [](const TempDir& d, PlantingFs&) {
         ::mkdir((d / "real").c_str(), 0700);
         WriteFile(d / "real/notes.txt", "old");
         ::chmod((d / "real/notes.txt").c_str(), 0600);
         ::symlink("real/notes.txt", (d / "link.txt").c_str());
         return d / "link.txt";
       },
       "",
       [](const TempDir& d) -> std::string {
         if (!IsLink(d / "link.txt")) return "the link was replaced";
         if (ReadFile(d / "real/notes.txt") != "saved") return "the linked file was not written";
         return ModeOf(d / "real/notes.txt") == 0600 ? "" : "the linked file lost its mode";
       }},
      {"the target is a link to a link to a file",
       [](const TempDir& d, PlantingFs&) {
         WriteFile(d / "file.txt", "old");
         ::symlink((d / "file.txt").c_str(), (d / "second").c_str());
         ::symlink("second", (d / "first").c_str());
         return d / "first";
       },
       "",
       [](const TempDir& d) -> std::string {
         if (!IsLink(d / "first") || !IsLink(d / "second")) return "a link was replaced";
         return ReadFile(d / "file.txt") == "saved" ? "" : "the file was not written";
       }},
      {"the target is a link to a file not yet there",
       [](const TempDir& d, PlantingFs&) {
         ::symlink("new.txt", (d / "dangling").c_str());
         return d / "dangling";
       },
       "",
       [](const TempDir& d) -> std::string {
         if (!IsLink(d / "dangling")) return "the link was replaced";
         return ReadFile(d / "new.txt") == "saved" ? "" : "the file was not created";
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const mode_t old_mask = ::umask(022);
    TempDir dir;
    PlantingFs fs;
    const std::string target = r.setup(dir, fs);
    const Status st = store::SaveFile(target, "saved", &fs);
    ::umask(old_mask);
    if (r.error_start.empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      EXPECT_EQ(st.message().rfind(r.error_start, 0), 0u) << st.message();
    }
    EXPECT_EQ(r.check(dir), "");
    // One temporary name, in the folder of the file written; none of ours
    // is left behind.
    ASSERT_EQ(fs.temps.size(), 1u);
    EXPECT_EQ(fs.temps[0].rfind(dir.path() + "/", 0), 0u) << fs.temps[0];
    if (r.error_start.empty()) {
      EXPECT_FALSE(Exists(fs.temps[0])) << fs.temps[0];
    }
  }
}

// Another local user can plant a link in a folder everybody may write to
// (/tmp): /tmp/notes.txt -> ~victim/.ssh/authorized_keys, or to a file that
// does not exist yet (~victim/.config/autostart/x.desktop). A save follows a
// link only where the kernel itself would: not out of a sticky folder that
// others may write to, unless the link is ours or the folder owner's. The
// links' owners are faked through the file-system seam.
class FakeLinkOwnerFs : public store::FileSystem {
 public:
  uid_t link_owner = 0;
  Status Stat(const std::string& path, bool follow, struct stat* st) override {
    Status got = FileSystem::Stat(path, follow, st);
    if (got.ok() && !follow && S_ISLNK(st->st_mode)) st->st_uid = link_owner;
    return got;
  }
};

TEST(HostileSaveTarget, LinksInSharedFoldersAreFollowedOnlyUnderTheKernelsRule) {
  const uid_t me = ::geteuid();
  const uid_t other = me + 4242;
  struct Row {
    const char* name;
    mode_t folder_mode;  // of the folder the link is in
    uid_t owner;         // of the link
    bool dangling;       // the link leads to a file not there yet
    bool followed;
  } rows[] = {
      {"our link in a shared sticky folder", 01777, me, false, true},
      {"another user's link in a shared sticky folder", 01777, other, false, false},
      {"another user's link to a file not yet there, shared sticky folder", 01777, other, true, false},
      {"our link in a private folder", 0700, me, false, true},
      {"another user's link in a private folder", 0700, other, false, true},
      {"another user's link in a shared folder that is not sticky", 0777, other, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string folder = dir / "shared", victim = dir / "victim";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), r.folder_mode), 0);
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    const std::string aim = victim + "/authorized_keys";
    if (!r.dangling) WriteFile(aim, "ssh-ed25519 AAAA victim");
    ASSERT_EQ(::symlink(aim.c_str(), (folder + "/notes.txt").c_str()), 0);
    FakeLinkOwnerFs fs;
    fs.link_owner = r.owner;

    const Status st = store::SaveFile(folder + "/notes.txt", "the note", &fs);
    EXPECT_TRUE(IsLink(folder + "/notes.txt")) << "the link was replaced";
    if (r.followed) {
      EXPECT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(ReadFile(aim), "the note");
      continue;
    }
    EXPECT_EQ(st.message(), "save: " + folder + "/notes.txt is a link that another user made in the "
                            "shared folder " + folder + "; not following it");
    if (r.dangling) {
      EXPECT_FALSE(Exists(aim)) << "the file the link leads to was made";
    } else {
      EXPECT_EQ(ReadFile(aim), "ssh-ed25519 AAAA victim");
    }
    EXPECT_EQ(FilesStartingWith(folder, "notes.txt.").size(), 0u) << "a temporary file was left";
  }
}

// The same rule for every element of the path, not only the last: a folder
// link another user planted in a shared sticky folder (/tmp/box ->
// ~victim/.ssh) would make /tmp/box/authorized_keys a file of the victim's.
// Real owners this time (the planted links belong to "nobody"), which takes
// root to set up; this machine's kernel may follow such links itself
// (fs.protected_symlinks off), so only the save's own check stands between.
TEST(HostileSaveTarget, EveryLinkOnTheWayFollowsTheKernelsRuleForSharedFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a link another user owns needs root";
  const struct passwd* nobody = ::getpwnam("nobody");
  const uid_t other = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t other_group = nobody != nullptr ? nobody->pw_gid : 65534;
  // A link planted at `at`, leading to `aim` (under the test's folder when
  // it starts with "/", else as written), another user's when `theirs`.
  struct Link {
    const char* at;
    const char* aim;
    bool theirs;
  };
  struct Row {
    const char* name;
    std::vector<Link> links;  // in `shared` (sticky, writable by all) or `priv` (ours alone)
    const char* path;         // the save's, under the test's folder
    const char* refused_link;  // "" → followed, into victim/notes.txt
    const char* make_dir = nullptr;  // made before the links
    mode_t shared_mode = 01777;
    bool shared_theirs = false;  // the shared folder belongs to the other user
  } rows[] = {
      {"another user's folder link, the file in it", {{"shared/box", "/victim", true}},
       "shared/box/notes.txt", "shared/box"},
      {"another user's folder link, a folder not yet there beyond it", {{"shared/box", "/victim", true}},
       "shared/box/new/notes.txt", "shared/box"},
      {"another user's folder link, climbed out of with ..", {{"shared/box", "/victim/inner", true}},
       "shared/box/../notes.txt", "shared/box", "victim/inner"},
      {"another user's file link, reached through a folder link of ours",
       {{"shared/notes.txt", "/victim/notes.txt", true}, {"priv/via", "../shared", false}},
       "priv/via/notes.txt", "shared/notes.txt"},
      {"another user's folder link, reached by a relative link of ours",
       {{"shared/box", "/victim", true}, {"priv/mine.txt", "../shared/box/notes.txt", false}},
       "priv/mine.txt", "shared/box"},
      {"our own folder link in the shared folder", {{"shared/box", "/victim", false}},
       "shared/box/notes.txt", ""},
      {"the folder owner's link in the shared folder", {{"shared/box", "/victim", true}},
       "shared/box/notes.txt", "", nullptr, 01777, true},
      {"another user's folder link in a folder of ours below the shared one",
       {{"shared/mine/box", "/victim", true}}, "shared/mine/box/notes.txt", "", "shared/mine"},
      {"another user's folder link in a shared folder that is not sticky",
       {{"shared/box", "/victim", true}}, "shared/box/notes.txt", "", nullptr, 0777},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const std::string& d = dir.path();
    for (const char* folder : {"shared", "priv", "victim"}) {
      ASSERT_EQ(::mkdir((d + "/" + folder).c_str(), 0700), 0);
    }
    ASSERT_EQ(::chmod((d + "/shared").c_str(), r.shared_mode), 0);
    if (r.shared_theirs) {
      ASSERT_EQ(::chown((d + "/shared").c_str(), other, other_group), 0);
    }
    if (r.make_dir) {
      ASSERT_EQ(::mkdir((d + "/" + r.make_dir).c_str(), 0755), 0);
    }
    for (const Link& l : r.links) {
      const std::string at = d + "/" + l.at;
      const std::string aim = l.aim[0] == '/' ? d + l.aim : l.aim;
      ASSERT_EQ(::symlink(aim.c_str(), at.c_str()), 0) << at;
      if (l.theirs) {
        ASSERT_EQ(::lchown(at.c_str(), other, other_group), 0) << at;
      }
    }
    const std::string target = d + "/" + r.path;

    const Status st = store::SaveFile(target, "the note");
    if (*r.refused_link == '\0') {
      EXPECT_TRUE(st.ok()) << st.message();
      EXPECT_EQ(ReadFile(d + "/victim/notes.txt"), "the note");
      continue;
    }
    const std::string link = d + "/" + r.refused_link;
    EXPECT_EQ(st.message(), "save: " + link + " is a link that another user made in the shared folder " +
                                d + "/shared; not following it");
    EXPECT_EQ(st.kind(), Status::Kind::kRefused);
    EXPECT_TRUE(IsLink(link)) << "the link was replaced";
    // Nothing was made through the link: no file, no folder, no temporary file.
    std::vector<std::string> made = FilesStartingWith(d + "/victim", "");
    std::erase_if(made, [&](const std::string& p) { return p.ends_with("/.") || p.ends_with("/..") ||
                                                           p == d + "/victim/inner"; });
    EXPECT_TRUE(made.empty()) << (made.empty() ? "" : made[0]);
  }
}

}  // namespace
}  // namespace jotwick::testing
