// A small pull reader over one JSON text, with no allocation per character.
// It accepts standard JSON (RFC 8259) only; every Read* returns false on a
// syntax error or a value of another kind, after which the reader has failed
// and every further call returns false.
// One reader belongs to one thread; in_ and max_depth_ are constant after
// construction, the rest is the position in the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace jotwick::base {

class JsonReader {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject, kEnd, kError };
  // How a string's bytes that are not valid UTF-8, and escaped surrogates
  // that are not part of a pair, are treated.
  enum class Utf8 { kRepair /* each becomes U+FFFD */, kStrict /* the read fails */ };

  explicit JsonReader(std::string_view text, int max_depth = 10000);

  // Skips white space and tells what comes next (kEnd at the end of input).
  Kind Peek();

  bool ReadNull();
  bool ReadBool(bool* out);
  // An integer without fraction or exponent that fits int64.
  bool ReadInt64(int64_t* out);
  // Replaces *out with the decoded string.
  bool ReadString(std::string* out, Utf8 mode = Utf8::kRepair);

  // Objects: BeginObject(), then while (NextMember(&key)) { read the value }.
  // NextMember returns false at the closing brace (check failed() after).
  // A null key skips the member's name.
  bool BeginObject();
  bool NextMember(std::string* key);
  // Arrays: BeginArray(), then while (NextElement()) { read the element }.
  bool BeginArray();
  bool NextElement();

  // Skips one whole value of any kind (nesting bounded by max_depth).
  bool SkipValue();
  // True when only white space remains.
  bool AtEnd();

  bool failed() const { return failed_; }
  size_t offset() const { return pos_; }

 private:
  bool Fail();
  void SkipWS();
  bool Expect(char c);
  bool Open(char bracket, char level);
  // Steps over the separator before the next entry of the innermost
  // container, which must be an object when `object`; false at its end.
  bool NextEntry(bool object);
  // Reads the string at pos_ (its opening quote) into *out, or only checks
  // it when out is null.
  bool ScanString(std::string* out, Utf8 mode);
  // Reads the number at pos_; only integers that fit when out is set.
  bool ScanNumber(int64_t* out);
  bool Literal(std::string_view word);

  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  bool failed_ = false;
  // Per open object or array, kObjectLevel for objects and kHasElement once
  // an element was read (so the next one needs a comma).
  static constexpr char kObjectLevel = 1;
  static constexpr char kHasElement = 2;
  std::string first_;
};

// True when the member name `key` matches `name` (lower-case ASCII) without
// regard to letter case. The one rule for every reader of our JSON: Unicode
// simple case folding, so besides ASCII the long s (U+017F) matches "s" and
// the Kelvin sign (U+212A) matches "k", as for the state file since its
// first version; no other non-ASCII letter folds onto an ASCII one.
bool KeyMatches(std::string_view key, std::string_view name);

}  // namespace jotwick::base
