// Feeds arbitrary bytes to the journal reader, as the journal of a fixed
// workspace and state file. Whatever it reads must leave a valid workspace
// (a tab at least, the active one among them) that the state file's writer
// and reader take back unchanged, and never read past a record it refused;
// a whole journal cut short is never read as damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/state_json.h"
#include "store/journal.h"

using jotwick::core::DecodeState;
using jotwick::core::EncodeState;
using jotwick::store::FileIdentity;
using jotwick::store::JournalReplay;
using jotwick::core::Layout;
using jotwick::store::ReplayJournal;
using jotwick::core::State;
using jotwick::core::Tab;

namespace {

// The seeds' header names this file (fuzz/corpus/core_journal_reader_fuzz/).
const FileIdentity kBase{1, 2, 3, 4};

State Workspace() {
  State s;
  for (const char* id : {"id-A", "id-B", "id-C"}) {
    Tab t;
    t.id = id;
    t.title = id;
    t.body = std::string("text of ") + id + "\n" + std::string(80, 'x') + "\nend";
    s.tabs.push_back(t);
  }
  s.active_index = 1;
  s.version = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view journal(reinterpret_cast<const char*>(data), size);
  State s = Workspace();
  const JournalReplay got = ReplayJournal(journal, kBase, &s);
  if (got.whole_bytes > size) std::abort();
  if (s.tabs.empty() || !s.ValidIndex(s.active_index)) std::abort();
  const std::string written = EncodeState(s, Layout::kIndented);
  State again;
  if (!DecodeState(written, &again).ok()) std::abort();  // a workspace the state file cannot hold
  if (EncodeState(again, Layout::kIndented) != written) std::abort();
  // A journal that reads whole, cut anywhere (a crash during an append), is
  // never damaged: only a cut at the very end can be a torn tail, and every
  // cut of a whole journal is one. (The last 64 cuts, to stay quick.)
  if (got.outcome == JournalReplay::Outcome::kApplied && got.whole_bytes == size) {
    for (size_t cut = size > 64 ? size - 64 : 0; cut < size; ++cut) {
      State t = Workspace();
      if (ReplayJournal(journal.substr(0, cut), kBase, &t).outcome == JournalReplay::Outcome::kDamaged) {
        std::abort();
      }
    }
  }
  return 0;
}
