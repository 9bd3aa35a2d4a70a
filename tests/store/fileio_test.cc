/*
 * Checks the helpers that expand a leading tilde, tell binary data from text and quote names for
 * messages, then the file open and save built on such rules. An open expands the path, reads a
 * regular file and hands back its bytes, or refuses data that looks binary with a message naming
 * the quoted base name. A save expands the path too, makes the parent directories it lacks, writes
 * a temporary file beside the target and renames it into place. Saves to one target take turns, so
 * the tests at the end run threads against each other. The file tests work on real files in a
 * temporary directory under a fixed umask.
 */
#include "base/path.h"
#include "base/quoting.h"
#include "store/fileio.h"
#include "store/replace_file.h"

#include <gtest/gtest.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/files.h"
#include "tests/util/temp_dir.h"
#include "tests/util/wait.h"

namespace jotwick::store {
namespace {

using testing::Exists;
using testing::FilesStartingWith;
using testing::ModeOf;
using testing::ReadFile;
using testing::ScopedHome;
using testing::TempDir;
using testing::WriteFile;

// The tilde is swapped for the home directory and the result is cleaned. No user is looked up:
// "~other/x" becomes /home/u/other/x, not the home of a user called other.
TEST(ExpandHome, Forms) {
  ScopedHome home("/home/u");
  const struct {
    std::string in, want;
  } rows[] = {
      {"~", "/home/u"},
      {"~/", "/home/u"},
      {"~/notes.txt", "/home/u/notes.txt"},
      {"~notes.txt", "/home/u/notes.txt"},
      {"~other/x", "/home/u/other/x"},
      {"~/a/../notes.txt", "/home/u/notes.txt"},
      {"~//a/./b/", "/home/u/a/b"},
      {"/tmp/~/x", "/tmp/~/x"},
      {"notes~", "notes~"},
      {"./a//b/../c/", "./a//b/../c/"},  // only a leading tilde leads to cleaning
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(base::ExpandHome(r.in), r.want) << "path " << r.in;
}

TEST(ExpandHome, NoHomeLeavesPathAsTyped) {
  // The cast gives both elements the type const char*; a bare nullptr beside a string literal
  // would leave the list's element type undeducible.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedHome h(home);
    // An empty home must not be joined as if it were a directory, which would turn "~/x" into
    // "/x".
    EXPECT_EQ(base::ExpandHome("~/x"), "~/x");
    EXPECT_EQ(base::ExpandHome("~"), "~");
  }
}

// Two rules decide, both over the first 8192 bytes: a zero byte makes the data binary at once,
// otherwise more than 0.3 of the decoding steps must fail. The bound itself is still text, so 3 of
// 10 passes and 4 of 10 does not. A valid sequence is one step and a stray byte is one, so the
// Latin-1 row has 7 bad steps of 31, about 0.23, and counts as text.
TEST(IsBinaryData, Boundaries) {
  const std::string text8191(8191, 'a');
  const struct {
    const char* name;
    std::string data;
    bool binary;
  } rows[] = {
      {"empty", "", false},
      {"one byte 0x80", "\x80", true},
      {"3 of 10 undecodable", std::string("abcdefg") + "\x80\x81\x82", false},
      {"4 of 10 undecodable", std::string("abcdef") + "\x80\x81\x82\x83", true},
      {"byte 0 at 8192 (last in window)", text8191 + std::string(1, '\0'), true},
      {"byte 0 at 8193 (past window)", text8191 + "a" + std::string(1, '\0') + "b", false},
      {"byte 0 first", std::string("\0abc", 4), true},
      {"latin-1 accents", "caf\xe9 cr\xe8me br\xfbl\xe9" "e, na\xefve r\xe9sum\xe9", false},
      {"encoded U+FFFD is text", "\xef\xbf\xbd\xef\xbf\xbd", false},
      {"4-byte emoji", "\xf0\x9f\x98\x80", false},
      {"overlong NUL", "\xc0\x80", true},
      {"surrogate", "\xed\xa0\x80", true},
      {"above U+10FFFF", "\xf4\x90\x80\x80", true},
      {"cut sequence", "ab\xe2\x82", true},  // 2 of 4 steps undecodable
      {"undecodable bytes past the window", [] {
         std::string s;
         for (int i = 0; i < 4096; ++i) s += "\xc3\xa9";  // exactly 8192 bytes
         return s + std::string(100, '\x80');
       }(),
       false},
  };
  for (const auto& r : rows) EXPECT_EQ(base::IsBinaryData(r.data), r.binary) << r.name;
}

TEST(IsBinaryData, CutAtWindowEndCountsAsUndecodable) {
  // 8190 bytes, 2456 of them undecodable, then a 3-byte sequence that the
  // window cuts after two bytes. Only if those two count as undecodable
  // steps does the ratio pass 0.3: 2458 / 8192 = 0.30005.
  std::string data(8190 - 2456, 'a');
  data += std::string(2456, '\x80');
  // With the sequence the data is 8193 bytes long, so its last byte lies just outside the window.
  EXPECT_TRUE(base::IsBinaryData(data + "\xe2\x82\xac"));
  EXPECT_FALSE(base::IsBinaryData(data + "ab"));  // 2456 / 8192 = 0.2998
}

TEST(QuoteText, EscapesLikeAQuotedLiteral) {
  const struct {
    std::string in, want;
  } rows[] = {
      {"image.png", "\"image.png\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\x7f", "\"\\x7f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII as is
      {"\xc2\xa0", "\"\\u00a0\""},                                    // no-break space
      {"\xe2\x80\xa8", "\"\\u2028\""},                                // line separator
      {"\xc2\x85", "\"\\u0085\""},                                    // C1 control
      {"\xee\x80\x80", "\"\\ue000\""},                                // private use
      {"\xef\xbb\xbf", "\"\\ufeff\""},                                // byte-order mark
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                   // emoji
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},                        // language tag
  };
  for (const auto& r : rows) EXPECT_EQ(base::QuoteText(r.in), r.want) << "input " << r.in;
}

class FileLayer : public ::testing::Test {
 protected:
  // The mode checks need a known umask: under 022 a mode of 0777 comes out as 0755 and 0666 as
  // 0644. The mask belongs to the whole process, so TearDown puts the old one back for the tests
  // that follow.
  void SetUp() override { old_mask_ = ::umask(022); }
  void TearDown() override { ::umask(old_mask_); }
  TempDir dir_;
  mode_t old_mask_ = 0;
};

TEST_F(FileLayer, OpenReturnsBytesUnchanged) {
  // Two of its 12 decoding steps fail, well under the 0.3 that would have the open refuse it as
  // binary.
  const std::string latin1 = "caf\xe9\r\n\xef\xbb\xbfna\xefve";
  const struct {
    const char* name;
    std::string data;
  } rows[] = {{"empty", ""}, {"latin-1 with CRLF and BOM", latin1}, {"utf-8", "h\xc3\xa9llo\n"}};
  for (const auto& r : rows) {
    const std::string p = dir_ / "f.txt";
    WriteFile(p, r.data);
    Result<std::string> got = store::OpenFile(p);
    ASSERT_TRUE(got.ok()) << r.name << ": " << got.status().message();
    EXPECT_EQ(*got, r.data) << r.name;
  }
}

TEST_F(FileLayer, OpenErrors) {
  ScopedHome home(dir_.path().c_str());
  ::mkdir((dir_ / "data").c_str(), 0755);
  // The explicit length keeps the zero bytes; built from the literal alone, the string would end
  // before the first of them.
  WriteFile(dir_ / "data/image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  // The quote and the line feed are in the file's name, so the message shows whether the name goes
  // through quoting. A single zero byte is enough to make the file binary.
  WriteFile(dir_ / "data/we\"ird\n.bin", std::string("\0", 1));
  ::mkfifo((dir_ / "fifo").c_str(), 0644);
  // Read errors name the expanded path, even where the caller typed a tilde.
  const std::string d = dir_.path();
  const struct {
    std::string path, want;
  } rows[] = {
      {"~/missing.txt", "open: open " + d + "/missing.txt: no such file or directory"},
      {"~", "open: read " + d + ": is a directory"},
      {"~/data/image.png",
       "open: \"image.png\" looks like a binary file — only text files are supported"},
      {d + "/data/we\"ird\n.bin",
       "open: \"we\\\"ird\\n.bin\" looks like a binary file — only text files are supported"},
      {"~/fifo", "open: read " + d + "/fifo: not a regular file"},
  };
  // Nothing ever writes to the fifo, and a plain blocking open of it for reading would wait
  // forever, so that row also shows that the refusal comes without waiting for a writer.
  for (const auto& r : rows) {
    Result<std::string> got = store::OpenFile(r.path);
    ASSERT_FALSE(got.ok()) << r.path;
    EXPECT_EQ(got.status().message(), r.want) << r.path;
  }
}

TEST_F(FileLayer, OpenNeverChangesTheFile) {
  const std::string p = dir_ / "private.txt";
  WriteFile(p, "secret\n");
  ::chmod(p.c_str(), 0600);
  struct stat before, after;
  ASSERT_EQ(::stat(p.c_str(), &before), 0);
  ASSERT_TRUE(store::OpenFile(p).ok());
  ASSERT_EQ(::stat(p.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  // A write within the same second would leave tv_sec as it was; the nanoseconds can still show
  // it.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadFile(p), "secret\n");
}

TEST_F(FileLayer, SaveCreatesDirectoriesAndWritesBytes) {
  ScopedHome home(dir_.path().c_str());
  // Saving has no binary check: the zero byte here would make an open of the same file fail.
  const std::string text = std::string("a\0b\r\n\xff", 6);
  ASSERT_TRUE(store::SaveFile("~/x/y/z.txt", text).ok());
  EXPECT_EQ(ReadFile(dir_ / "x/y/z.txt"), text);
  EXPECT_EQ(ModeOf(dir_ / "x"), 0755);
  EXPECT_EQ(ModeOf(dir_ / "x/y"), 0755);
  EXPECT_EQ(ModeOf(dir_ / "x/y/z.txt"), 0644);
  // The prefix ends in a dot, so z.txt itself does not match and any hit would be a temporary file
  // left behind.
  EXPECT_EQ(FilesStartingWith(dir_ / "x/y", "z.txt.").size(), 0u);
}

// The rename puts a new file in the target's place, so the old permission bits survive only if the
// save carries them over. A new file gets 0644, whatever mode a leftover has.
TEST_F(FileLayer, SaveKeepsPermissionBits) {
  const struct {
    const char* name;
    int existing;       // -1: no file before
    int leftover_temp;  // -1: no temporary file left from a failed save
    int want;
  } rows[] = {
      {"new file", -1, -1, 0644},
      {"private file stays private", 0600, -1, 0600},
      {"executable script stays executable", 0755, -1, 0755},
      {"a leftover temp is not reused for a new file", -1, 0600, 0644},
      {"a leftover temp is not reused for a replaced file", 0640, 0666, 0640},
  };
  for (const auto& r : rows) {
    // The rows share one path, so what the row before left there is removed first.
    const std::string p = dir_ / "perm.txt";
    ::unlink(p.c_str());
    ::unlink((p + ".jotwick.tmp").c_str());
    if (r.existing >= 0) {
      WriteFile(p, "old");
      ::chmod(p.c_str(), r.existing);
    }
    if (r.leftover_temp >= 0) {
      // Text longer than "new" would leave its tail in the target if the save wrote over this file
      // without truncating it.
      WriteFile(p + ".jotwick.tmp", "partial write left over, longer than the new text");
      ::chmod((p + ".jotwick.tmp").c_str(), r.leftover_temp);
    }
    Status st = store::SaveFile(p, "new");
    ASSERT_TRUE(st.ok()) << r.name << ": " << st.message();
    EXPECT_EQ(ReadFile(p), "new") << r.name;
    EXPECT_EQ(ModeOf(p), r.want) << r.name;
    if (r.leftover_temp >= 0) {
      EXPECT_EQ(ModeOf(p + ".jotwick.tmp"), r.leftover_temp) << r.name;
    }
  }
}

// The rows fail at different steps: the first two at the rename, once the temporary file has been
// written, the last while the parent directories are made. After a failed rename the temporary
// file must be gone, but a directory made on the way stays.
TEST_F(FileLayer, SaveFailures) {
  const std::string d = dir_.path();
  ::mkdir((dir_ / "isdir").c_str(), 0755);
  WriteFile(dir_ / "plain", "x");
  const struct {
    const char* name;
    std::string path, want;
    std::string tmp_dir, tmp_prefix;  // no name so starting may remain there
    std::string remains;  // a directory the save made that stays
  } rows[] = {
      {"target is a directory", d + "/isdir",
       "save: rename to " + d + "/isdir: rename " + d + "/isdir.jotwick-*.tmp " + d +
           "/isdir: is a directory",
       d, "isdir.jotwick-", ""},
      // The kernel's reason for this rename differs between versions ("not
      // a directory", "directory not empty"); the message passes it on.
      {"target ends in a separator", d + "/newdir/",
       "save: rename to " + d + "/newdir/: rename " + d + "/newdir/.jotwick-*.tmp " + d + "/newdir/: *",
       d + "/newdir", ".jotwick-", d + "/newdir"},
      {"a parent is a file", d + "/plain/sub/f.txt",
       "save: create directory " + d + "/plain/sub: mkdir " + d + "/plain: not a directory", "",
       "", ""},
  };
  for (const auto& r : rows) {
    Status st = store::SaveFile(r.path, "text");
    ASSERT_FALSE(st.ok()) << r.name;
    // The expected text is a pattern because the temporary name differs on each save. With flags 0
    // a star also matches slashes.
    EXPECT_EQ(::fnmatch(r.want.c_str(), st.message().c_str(), 0), 0) << r.name << ": " << st.message();
    // Empty where the save stops before it has a directory to put a temporary file in.
    if (!r.tmp_dir.empty()) {
      EXPECT_EQ(FilesStartingWith(r.tmp_dir, r.tmp_prefix).size(), 0u) << r.name;
    }
    if (!r.remains.empty()) {
      EXPECT_EQ(ModeOf(r.remains), 0755) << r.name;
    }
  }
  EXPECT_EQ(ReadFile(dir_ / "plain"), "x");
}

// Every save picks a fresh, unpredictable temporary name beside its target.
TEST_F(FileLayer, TemporaryNamesAreFreshAndBesideTheTarget) {
  const std::string target = dir_ / "t.txt";
  const std::string a = store::TempNameFor(target), b = store::TempNameFor(target);
  EXPECT_NE(a, b);
  for (const std::string& n : {a, b}) {
    EXPECT_TRUE(store::IsTempNameOf(n, target)) << n;
    // The rename needs both names on one filesystem, which a name in the target's own directory
    // gives.
    EXPECT_EQ(base::DirName(n), dir_.path()) << n;
  }
  // The bare suffix lacks the part that changes from call to call, so it is not taken for a
  // temporary name.
  EXPECT_FALSE(store::IsTempNameOf(target + ".jotwick.tmp", target));
  EXPECT_FALSE(store::IsTempNameOf(store::TempNameFor(dir_ / "other.txt"), target));
}

// A crash between writing the temporary file and the rename leaves it
// behind; the next save of that target clears it, and only its own.
TEST_F(FileLayer, FirstSaveClearsTheTargetsLeftOverTemporaryFiles) {
  const std::string target = dir_ / "left.txt";
  // Starts with the target's whole name, so clearing by that prefix alone would take this file's
  // temporary as well.
  const std::string other = dir_ / "left.txt.bak";
  const std::string stale = store::TempNameFor(target), foreign = store::TempNameFor(other);
  WriteFile(stale, "half");
  WriteFile(foreign, "other's");
  // Has the right beginning and ending but a middle that is not a generated one, so it must
  // survive.
  WriteFile(dir_ / "left.txt.jotwick-notours.tmp", "x");
  ASSERT_TRUE(store::SaveFile(target, "one").ok());
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(foreign));
  EXPECT_TRUE(Exists(dir_ / "left.txt.jotwick-notours.tmp"));
  EXPECT_EQ(ReadFile(target), "one");
  // The one match is the notours file: the stale one is cleared and the save's own has been
  // renamed away.
  EXPECT_EQ(FilesStartingWith(dir_.path(), "left.txt.jotwick-").size(), 1u);
}

TEST_F(FileLayer, ReadOnlyDirectoryFailsAtTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  ::mkdir((dir_ / "ro").c_str(), 0755);
  WriteFile(dir_ / "ro/f.txt", "old");
  ::chmod((dir_ / "ro").c_str(), 0555);
  Status st = store::SaveFile(dir_ / "ro/f.txt", "new");
  const std::string want =
      "save: write temp file: open " + (dir_ / "ro/f.txt.jotwick-*.tmp") + ": permission denied";
  EXPECT_EQ(::fnmatch(want.c_str(), st.message().c_str(), 0), 0) << st.message();
  EXPECT_EQ(ReadFile(dir_ / "ro/f.txt"), "old");
}

TEST_F(FileLayer, ConcurrentSavesToOneTargetNeitherFailNorMix) {
  // Six threads saving one file at once: none fails, the file ends whole,
  // holding one of the texts, and no temporary file stays behind.
  const std::string p = dir_ / "shared.txt";
  constexpr int kThreads = 6, kRounds = 25;
  std::vector<std::string> texts;
  // Length and letter both differ per thread, from 20000 bytes of 'a' to 59595 of 'f', so a mix of
  // two saves equals none of the texts.
  for (int t = 0; t < kThreads; ++t) texts.push_back(std::string(20000 + t * 7919, char('a' + t)));
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Status st = store::SaveFile(p, texts[t]);
        if (!st.ok()) failures[t] = st.message();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  const std::string got = ReadFile(p);
  bool whole = false;
  for (const auto& t : texts) whole = whole || got == t;
  EXPECT_TRUE(whole) << "file holds a mix of " << got.size() << " bytes";
  EXPECT_EQ(FilesStartingWith(dir_.path(), "shared.txt.").size(), 0u);
}

TEST_F(FileLayer, LaterSaveToOneTargetWins) {
  // The first save is held inside its turn until the second stands in line
  // behind it; the second must wait for it and write last.
  const std::string p = dir_ / "order.txt";
  std::thread second;
  // The callback runs when the first text is already in the file but the save has not yet given up
  // its turn.
  Status first = store::SaveFile(p, "first", store::FileSystem::Real(), [&] {
    second = std::thread([&] { EXPECT_TRUE(store::SaveFile(p, "second").ok()); });
    // Two in line are the save holding the turn and the one waiting. A failed ASSERT returns from
    // the callback only, so the join below is still reached.
    ASSERT_TRUE(testing::WaitUntil([&] { return store::SavesInLineForTesting(p) == 2; },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(ReadFile(p), "first");  // the second is still waiting its turn
  });
  // Joining inside the callback would deadlock, as the second save waits for the first to finish.
  // It also has to come before the ASSERT: returning with the thread still joinable would end the
  // process.
  second.join();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(ReadFile(p), "second");
}

}  // namespace
}  // namespace jotwick::store
