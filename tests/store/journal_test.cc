// The journal's records: what a change of the workspace writes, what reading
// it back gives, and what a torn, damaged or stale journal does.
#include "store/journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/state_json.h"

namespace jotwick::store {
namespace {

core::State Workspace() {
  core::State s;
  for (const char* title : {"A", "B", "C"}) {
    core::Tab t;
    t.id = std::string("id-") + title;
    t.title = title;
    t.body = std::string("text of ") + title + "\n" + std::string(200, 'x') + "\nthird line";
    t.cursor_line = 1;
    t.created_at = Time::FromUnixNano(1'700'000'000'000'000'000, 3600);
    t.updated_at = t.created_at;
    s.tabs.push_back(t);
  }
  s.active_index = 1;
  s.version = 1;
  return s;
}

// `s` with tab `i`'s text edited as the service stores a keystroke.
void Type(core::State* s, size_t i, int64_t at, const std::string& insert) {
  core::Tab& t = s->tabs[i];
  const int64_t length = core::Utf16Length(t.body.str());
  std::string edited;
  ASSERT_TRUE(core::ApplyTextChanges(t.body.str(), length, {{at, at, insert}}, length + core::Utf16Length(insert), &edited)
                  .ok());
  t.body = core::SharedText::Edited(std::move(edited), t.body, length, {{at, at, insert}},
                              length + core::Utf16Length(insert));
}

const store::FileIdentity kBase{1, 2, 3, 4};

// The types of the records in `journal`, in order ("H" for the header).
std::string Types(const std::string& journal) {
  std::string out;
  for (size_t pos = 0; pos + 9 <= journal.size();) {
    const uint32_t length = static_cast<unsigned char>(journal[pos + 4]) |
                            static_cast<unsigned char>(journal[pos + 5]) << 8 |
                            static_cast<unsigned char>(journal[pos + 6]) << 16 |
                            static_cast<uint32_t>(static_cast<unsigned char>(journal[pos + 7])) << 24;
    out += journal[pos + 8];
    pos += 9 + length;
  }
  return out;
}

// One record of `type` around `payload`, framed as the writer frames it.
std::string Frame(char type, const std::string& payload) {
  const std::string body = type + payload;
  std::string out;
  for (const uint32_t v : {store::Crc32c(body), static_cast<uint32_t>(payload.size())}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  }
  return out + body;
}

// Each change of the workspace, written as records and read back onto the
// workspace before it, gives the workspace after it: the same tabs, texts,
// times and order, the same active tab and version.
TEST(Journal, RecordsTakeTheWorkspaceFromBeforeToAfter) {
  const struct {
    const char* name;
    std::function<void(core::State*)> change;
    std::string types;  // of the records written, after the header
  } rows[] = {
      {"nothing", [](core::State*) {}, ""},
      {"a key typed", [](core::State* s) { Type(s, 1, 4, "x"); }, "E"},
      {"keys typed, saved three times", [](core::State* s) {
         Type(s, 0, 0, "a");
         Type(s, 0, 1, "\u00e9");
         Type(s, 0, 2, "\U0001F600");
       }, "EEE"},
      {"the cursor and the update time", [](core::State* s) {
         Type(s, 2, 0, "!");
         s->tabs[2].cursor_line = 0;
         s->tabs[2].updated_at = Time::FromUnixNano(1'800'000'000'000'000'000, -7200);
       }, "EM"},
      {"a text set whole", [](core::State* s) { s->tabs[0].body = "new\r\ntext"; }, "W"},
      {"a text emptied", [](core::State* s) { s->tabs[0].body = core::SharedText(); }, "W"},
      {"a rename and a bound file", [](core::State* s) {
         s->tabs[1].title = "<renamed>";
         s->tabs[1].file_path = "/notes/b.txt";
         s->tabs[1].file_is_dirty = true;
       }, "M"},
      {"another tab made active", [](core::State* s) { s->active_index = 2; }, "A"},
      {"a new tab at the end", [](core::State* s) {
         core::Tab t = core::NewTab("tab 4");
         s->tabs.push_back(t);
         s->active_index = 3;
       }, "ML"},
      {"a received tab with text", [](core::State* s) {
         core::Tab t = core::NewTab("From laptop \xC2\xB7 todo");
         t.body = "milk";
         s->tabs.push_back(t);
       }, "MWL"},
      {"a tab closed", [](core::State* s) {
         s->tabs.erase(s->tabs.begin());
         s->active_index = 0;
       }, "L"},
      {"a tab reopened in the middle", [](core::State* s) {
         core::Tab t = core::NewTab("back");
         t.body = "as it was";
         s->tabs.insert(s->tabs.begin() + 1, t);
       }, "MWL"},
      {"tabs moved", [](core::State* s) { std::swap(s->tabs[0], s->tabs[2]); }, "L"},
      {"a version that is not ours", [](core::State* s) { s->version = 7; }, "L"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const core::State before = Workspace();
    core::State after = before;
    r.change(&after);
    std::string journal;
    store::AppendJournalHeader(kBase, &journal);
    store::AppendJournalRecords(before, after, &journal);
    // One batch, ended by 'C', when anything changed.
    const std::string batch = r.types.empty() ? "" : r.types + "C";
    EXPECT_EQ(Types(journal), "H" + batch);
    core::State read = before;
    const store::JournalReplay got = store::ReplayJournal(journal, kBase, &read);
    EXPECT_EQ(got.outcome, store::JournalReplay::Outcome::kApplied) << got.why;
    EXPECT_EQ(got.records, 1 + batch.size());
    EXPECT_EQ(got.whole_bytes, journal.size());
    EXPECT_EQ(core::EncodeState(read, core::Layout::kIndented), core::EncodeState(after, core::Layout::kIndented));
  }
}

// The bytes on disk are fixed: a journal written by an earlier build replays
// in a later one and the other way round. One record of each kind, with
// escapes, a character outside the BMP, a control byte and a stray byte in
// the texts, framed by the test's own framing.
TEST(Journal, TheBytesOfEachRecordKindAreFixed) {
  const core::State before = Workspace();
  core::State mid = before;
  core::Tab& b = mid.tabs[1];
  const int64_t units = core::Utf16Length(b.body.str());
  const std::vector<core::TextChange> changes = {{0, 0, "a"}, {4, 5, "x\"\\\xC3\xA9\n\x01\xF0\x9F\x98\x80"}};
  std::string edited;
  ASSERT_TRUE(core::ApplyTextChanges(b.body.str(), units, changes, units + 8, &edited).ok());
  b.body = core::SharedText::Edited(std::move(edited), b.body, units, changes, units + 8);
  b.title = "B renamed";
  mid.tabs[0].body = "new\r\ntext\xff";
  core::Tab d;
  d.id = "id-D";
  d.title = "D";
  d.body = "milk";
  d.created_at = Time::FromUnixNano(1'700'000'100'000'000'000, 0);
  d.updated_at = d.created_at;
  mid.tabs.push_back(d);
  core::State last = mid;
  last.active_index = 0;

  std::string journal;
  store::AppendJournalHeader(kBase, &journal);
  store::AppendJournalRecords(before, mid, &journal);
  store::AppendJournalRecords(mid, last, &journal);
  const std::string want =
      Frame('H', R"({"dev":1,"ino":2,"size":3,"mtime":4})") +
      Frame('W', R"({"id":"id-A","body":"new\r\ntext\ufffd"})") +
      Frame('E', "{\"id\":\"id-B\",\"base\":221,\"length\":229,\"changes\":[[0,0,\"a\"],"
                 "[4,5,\"x\\\"\\\\\xC3\xA9\\n\\u0001\xF0\x9F\x98\x80\"]]}") +
      Frame('M', R"({"id":"id-B","title":"B renamed","body":"","cursor_line":1,)"
                 R"("created_at":"2023-11-14T23:13:20+01:00","updated_at":"2023-11-14T23:13:20+01:00"})") +
      Frame('M', R"({"id":"id-D","title":"D","body":"","cursor_line":0,)"
                 R"("created_at":"2023-11-14T22:15:00Z","updated_at":"2023-11-14T22:15:00Z"})") +
      Frame('W', R"({"id":"id-D","body":"milk"})") +
      Frame('L', R"({"ids":["id-A","id-B","id-C","id-D"],"active_index":1,"version":1})") +
      Frame('C', "") + Frame('A', R"({"active_index":0})") + Frame('C', "");
  EXPECT_EQ(journal, want);
  // The fixed bytes replay to the workspace they were written from (the
  // stray byte went as the state file writes it, U+FFFD).
  core::State read = before;
  const store::JournalReplay got = store::ReplayJournal(want, kBase, &read);
  EXPECT_EQ(got.outcome, store::JournalReplay::Outcome::kApplied) << got.why;
  EXPECT_EQ(got.records, 10u);
  EXPECT_EQ(got.whole_bytes, want.size());
  last.tabs[0].body = "new\r\ntext\xEF\xBF\xBD";
  EXPECT_TRUE(core::EncodeState(read, core::Layout::kIndented) == core::EncodeState(last, core::Layout::kIndented));
}

// The replay takes an insert with bytes that are not valid UTF-8 (which the
// writer never writes) repaired, as it always has, where the bridge refuses
// one.
TEST(Journal, AnInsertThatIsNotUtf8ReplaysRepaired) {
  const core::State before = Workspace();
  const int64_t units = core::Utf16Length(before.tabs[0].body.str());
  std::string journal;
  store::AppendJournalHeader(kBase, &journal);
  journal += Frame('E', "{\"id\":\"id-A\",\"base\":" + std::to_string(units) + ",\"length\":" +
                            std::to_string(units + 2) + ",\"changes\":[[0,0,\"a\xff\"]]}") +
             Frame('C', "");
  core::State read = before;
  const store::JournalReplay got = store::ReplayJournal(journal, kBase, &read);
  EXPECT_EQ(got.outcome, store::JournalReplay::Outcome::kApplied) << got.why;
  EXPECT_EQ(read.tabs[0].body, "a\xEF\xBF\xBD" + before.tabs[0].body.str());
}

// A keystroke in a big tab writes the keystroke, not the tab.
TEST(Journal, AKeyInABigTabWritesAFewBytes) {
  core::State before = Workspace();
  std::string big;
  while (big.size() < (1u << 20)) big += "The quick brown fox jumps over the lazy dog.\n";
  before.tabs[1].body = big;
  core::State after = before;
  Type(&after, 1, 1000, "x");
  std::string journal;
  store::AppendJournalRecords(before, after, &journal);
  EXPECT_LT(journal.size(), 200u);
  // Once the edits are no longer known, the text goes whole.
  core::State elsewhere = after;
  elsewhere.tabs[1].body = std::string(after.tabs[1].body.str());
  journal.clear();
  store::AppendJournalRecords(before, elsewhere, &journal);
  EXPECT_GT(journal.size(), big.size());
}

// A crash cuts at most the last batch short: cut anywhere inside it, the
// journal reads as far as the batch before, silently, and a journal cut
// inside its first batch (the header included) is no journal. Damage with
// more behind it, a record that does not fit the workspace and a header for
// another state file end the replay as they say.
TEST(Journal, TornDamagedAndStaleJournals) {
  const core::State before = Workspace();
  core::State mid = before;
  Type(&mid, 0, 0, "first ");
  // The last change is one batch of several records: keys, the cursor and
  // another active tab.
  core::State last = mid;
  Type(&last, 0, 0, "second ");
  last.tabs[0].cursor_line = 2;
  last.active_index = 2;
  std::string journal;
  store::AppendJournalHeader(kBase, &journal);
  const size_t header = journal.size();
  store::AppendJournalRecords(before, mid, &journal);
  const size_t whole = journal.size();
  store::AppendJournalRecords(mid, last, &journal);
  ASSERT_EQ(Types(journal), "HECEMAC");
  const std::string mid_text = core::EncodeState(mid, core::Layout::kIndented);
  for (size_t cut = whole; cut < journal.size(); ++cut) {
    core::State read = before;
    const store::JournalReplay got = store::ReplayJournal(std::string_view(journal).substr(0, cut), kBase, &read);
    EXPECT_EQ(got.outcome, store::JournalReplay::Outcome::kApplied) << "cut at " << cut;
    EXPECT_EQ(got.whole_bytes, whole) << "cut at " << cut;
    EXPECT_TRUE(core::EncodeState(read, core::Layout::kIndented) == mid_text) << "cut at " << cut;
  }
  for (size_t cut = 0; cut < whole; ++cut) {
    core::State read = before;
    const store::JournalReplay got = store::ReplayJournal(std::string_view(journal).substr(0, cut), kBase, &read);
    EXPECT_EQ(got.outcome, cut < header ? store::JournalReplay::Outcome::kNone : store::JournalReplay::Outcome::kApplied)
        << "cut at " << cut << ": " << got.why;
    EXPECT_EQ(read, before) << "cut at " << cut;
  }
  const auto set_length = [](std::string* j, size_t record, uint32_t length) {
    for (int i = 0; i < 4; ++i) (*j)[record + 4 + i] = static_cast<char>(length >> (8 * i) & 0xFF);
  };

  const struct {
    const char* name;
    std::function<void(std::string*)> spoil;
    store::JournalReplay::Outcome want;
    std::string body;  // of tab A afterwards
    std::string why;
  } rows[] = {
      {"a byte of the first record flipped", [&](std::string* j) { (*j)[header + 12] ^= 0x20; },
       store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(),
       "a record at byte " + std::to_string(header) + " fails its checksum"},
      {"the last record's length past the end", [&](std::string* j) { (*j)[j->size() - 3] ^= 0x20; },
       store::JournalReplay::Outcome::kApplied, mid.tabs[0].body.str(), ""},
      {"a length past the end with batches behind it", [&](std::string* j) { set_length(j, header, 1u << 30); },
       store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(),
       "a record at byte " + std::to_string(header) + " runs past the end, and is not the last batch cut short"},
      {"a length past the end in the last batch, its end behind it",
       [&](std::string* j) { set_length(j, whole, 1u << 30); }, store::JournalReplay::Outcome::kDamaged,
       mid.tabs[0].body.str(), "a record at byte " + std::to_string(whole) + " runs past the end, and is not the last batch cut short"},
      {"a length shortened in the last batch", [&](std::string* j) { set_length(j, whole, 3); },
       store::JournalReplay::Outcome::kDamaged, mid.tabs[0].body.str(),
       "a record at byte " + std::to_string(whole) + " fails its checksum"},
      {"the last batch's checksum flipped", [&](std::string* j) { (*j)[whole] ^= 0x01; },
       store::JournalReplay::Outcome::kDamaged, mid.tabs[0].body.str(),
       "a record at byte " + std::to_string(whole) + " fails its checksum"},
      {"a cut record of a kind never written", [&](std::string* j) {
         (*j)[whole + 8] = 'Z';
         set_length(j, whole, 1u << 30);
         j->resize(j->size() - 9);
       }, store::JournalReplay::Outcome::kDamaged, mid.tabs[0].body.str(),
       "a record at byte " + std::to_string(whole) + " runs past the end, and is not the last batch cut short"},
      {"garbage at the start", [&](std::string* j) { j->insert(0, "not a journal\n"); },
       store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(), "the journal does not begin with its header"},
      {"only a partial header", [&](std::string* j) { j->resize(header - 1); }, store::JournalReplay::Outcome::kNone,
       before.tabs[0].body.str(), ""},
      {"a batch end with a payload", [&](std::string* j) {
         j->resize(whole - 9);
         j->append(Frame('C', "{}"));
         j->append(journal.substr(whole));
       }, store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(),
       "a batch end at byte " + std::to_string(whole - 9) + " with a payload"},
      {"a header for another state file", [](std::string* j) { *j = ""; store::AppendJournalHeader({9, 9, 9, 9}, j); },
       store::JournalReplay::Outcome::kStale, before.tabs[0].body.str(), ""},
      {"no header", [&](std::string* j) { j->erase(0, header); }, store::JournalReplay::Outcome::kDamaged,
       before.tabs[0].body.str(), "the journal does not begin with its header"},
      {"edits for a text they do not fit", [&](std::string* j) {
         *j = "";
         store::AppendJournalHeader(kBase, j);
         store::AppendJournalRecords(mid, last, j);
       }, store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(),
       "record 2: edits that do not fit the text (save: the stored text has " +
           std::to_string(core::Utf16Length(before.tabs[0].body.str())) + " units, not " +
           std::to_string(core::Utf16Length(mid.tabs[0].body.str())) + ")"},
      {"a list naming a tab that is not there", [&](std::string* j) {
         core::State with = before;
         with.tabs.push_back(core::NewTab("only in the journal's workspace"));
         core::State moved = with;
         std::swap(moved.tabs[0], moved.tabs[3]);
         *j = "";
         store::AppendJournalHeader(kBase, j);
         store::AppendJournalRecords(with, moved, j);
       }, store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(),
       "record 2: a tab list that names a tab that is not there"},
      {"a batch that does not fit halfway", [&](std::string* j) {
         // Keys that fit, then a list naming a tab the workspace lacks: the
         // keys are taken back with the rest of their batch.
         core::State with = mid;
         with.tabs.push_back(core::NewTab("only in the journal's workspace"));
         core::State moved = with;
         Type(&moved, 0, 0, "lost ");
         std::swap(moved.tabs[0], moved.tabs[3]);
         j->resize(whole);
         store::AppendJournalRecords(with, moved, j);
         ASSERT_EQ(Types(*j), "HECELC");
       }, store::JournalReplay::Outcome::kDamaged, mid.tabs[0].body.str(),
       "record 5: a tab list that names a tab that is not there"},
      {"a list with an active tab it does not hold", [&](std::string* j) {
         // The list alone in its batch: refused, it leaves every tab there.
         j->resize(header);
         j->append(Frame('L', R"({"ids":["id-B"],"active_index":1,"version":2})") + Frame('C', ""));
       }, store::JournalReplay::Outcome::kDamaged, before.tabs[0].body.str(),
       "record 2: an active tab that is not there"},
      {"nothing at all", [](std::string* j) { j->clear(); }, store::JournalReplay::Outcome::kNone,
       before.tabs[0].body.str(), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string j = journal;
    r.spoil(&j);
    core::State read = before;
    const store::JournalReplay got = store::ReplayJournal(j, kBase, &read);
    EXPECT_EQ(got.outcome, r.want) << got.why;
    EXPECT_EQ(got.why, r.why);
    EXPECT_EQ(read.tabs[0].body, r.body);
    EXPECT_TRUE(read.ValidIndex(read.active_index));
  }
}

// Many batches of keys in a big tab, and in others around them, replay to
// the workspace the writer last had, byte for byte: keys anywhere in the
// tab, a text set whole between them, a tab closed after its keys and one
// reopened empty under its id, keys in a tab added by the journal.
TEST(Journal, ManyKeysInABigTabReplayToTheLastWorkspace) {
  core::State start = Workspace();
  std::string big;
  while (big.size() < (600u << 10)) big += "The quick brown fox \xC3\xA9 jumps \xF0\x9F\x98\x80 over.\n";
  start.tabs[1].body = big;
  std::string journal;
  store::AppendJournalHeader(kBase, &journal);
  core::State now = start;
  const auto step = [&](const std::function<void(core::State*)>& change) {
    core::State next = now;
    change(&next);
    store::AppendJournalRecords(now, next, &journal);
    now = std::move(next);
  };
  uint64_t seed = 7;
  const auto random = [&seed](int64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int64_t>((seed >> 33) % static_cast<uint64_t>(n));
  };
  // A key at a random place between characters: an ASCII run's start.
  const auto key_in = [&](size_t tab) {
    step([&](core::State* s) {
      const std::string& text = s->tabs[tab].body.str();
      const size_t byte = text.find('T', static_cast<size_t>(random(static_cast<int64_t>(text.size()) + 1)));
      Type(s, tab, byte == std::string::npos ? core::Utf16Length(text) : core::Utf16Length(text.substr(0, byte)), "k");
    });
  };
  for (int i = 0; i < 150; ++i) key_in(1);
  for (int i = 0; i < 20; ++i) key_in(0);
  step([](core::State* s) { s->tabs[0].body = "set whole"; });
  for (int i = 0; i < 20; ++i) key_in(0);
  const core::Tab closed = now.tabs[2];
  for (int i = 0; i < 20; ++i) key_in(2);
  step([](core::State* s) { s->tabs.pop_back(); });
  step([&](core::State* s) {
    core::Tab back = closed;  // empty: no text record, only its tab record
    back.body = core::SharedText();
    s->tabs.push_back(back);
  });
  step([](core::State* s) {
    core::Tab t = core::NewTab("added");
    t.body = "The new tab.";
    s->tabs.push_back(t);
  });
  for (int i = 0; i < 20; ++i) key_in(3);
  for (int i = 0; i < 150; ++i) key_in(1);
  ASSERT_EQ(now.tabs[2].id, closed.id);

  core::State read = start;
  const store::JournalReplay got = store::ReplayJournal(journal, kBase, &read);
  EXPECT_EQ(got.outcome, store::JournalReplay::Outcome::kApplied) << got.why;
  EXPECT_EQ(got.whole_bytes, journal.size());
  EXPECT_TRUE(core::EncodeState(read, core::Layout::kIndented) == core::EncodeState(now, core::Layout::kIndented));
}

TEST(Journal, Crc32cKnownAnswers) {
  // The check value of CRC-32C, and the iSCSI test vector of 32 zero bytes.
  EXPECT_EQ(store::Crc32c("123456789"), 0xE3069283u);
  EXPECT_EQ(store::Crc32c(std::string(32, '\0')), 0x8A9136AAu);
}

}  // namespace
}  // namespace jotwick::store
