/*
 * Converts change lists between JSON and vectors, checking only their shape on reading: whether
 * offsets are in order, in range or overlapping is left to ApplyTextChanges, so [[5,2,"x"]] reads
 * as kOk.
 */
#include "core/text_changes_json.h"

#include <utility>

#include "base/json_write.h"

namespace jotwick::core {

ChangesRead ReadTextChanges(base::JsonReader& r, base::JsonReader::Utf8 inserts,
                            std::vector<TextChange>* out) {
  using Kind = base::JsonReader::Kind;
  if (r.Peek() != Kind::kArray || !r.BeginArray()) return ChangesRead::kNotChanges;
  while (r.NextElement()) {
    TextChange c;
    if (r.Peek() != Kind::kArray || !r.BeginArray()) return ChangesRead::kNotChanges;
    if (!r.NextElement() || r.Peek() != Kind::kNumber || !r.ReadInt64(&c.from)) return ChangesRead::kNotChanges;
    if (!r.NextElement() || r.Peek() != Kind::kNumber || !r.ReadInt64(&c.to)) return ChangesRead::kNotChanges;
    if (!r.NextElement() || r.Peek() != Kind::kString) return ChangesRead::kNotChanges;
    if (!r.ReadString(&c.insert, inserts)) return ChangesRead::kBadInsert;
    // A fourth member, or a change that does not close.
    if (r.NextElement() || r.failed()) return ChangesRead::kNotChanges;
    // Appended only once its closing bracket has been read, so *out never gains a half-read
    // change.
    out->push_back(std::move(c));
  }
  // NextElement also returns false when the reader fails, so failed() tells the list's end from
  // broken JSON.
  return r.failed() ? ChangesRead::kNotChanges : ChangesRead::kOk;
}

void AppendTextChanges(const std::vector<TextChange>& changes, std::string* out) {
  out->push_back('[');
  for (size_t i = 0; i < changes.size(); ++i) {
    const TextChange& c = changes[i];
    // With the comma before every change but the first, an empty list gives [] and two give
    // [[0,1,"a"],[4,4,"b"]].
    if (i > 0) out->push_back(',');
    out->push_back('[');
    base::AppendJsonInt(c.from, out);
    out->push_back(',');
    base::AppendJsonInt(c.to, out);
    out->push_back(',');
    base::AppendJsonString(c.insert, out);
    out->push_back(']');
  }
  out->push_back(']');
}

}  // namespace jotwick::core
