// A pull reader over JSON text: the records read their members straight from it, so a document
// costs one pass over its bytes and no tree. It accepts exactly what parseJson accepts and reads
// the same values (document order, U+FFFD for invalid UTF-8, the depth limit); when the text is
// malformed it only says so, and syntaxError() asks parseJsonReference for the exact message.
//
// Every call after a failure returns a neutral value (null, false, ""), so a decoder walking the
// text ends on its own; the caller checks failed() once at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace oz::core {

struct JsonNumber {
  // Integers in decimal, others as written.
  std::string_view text;
  bool isInt64 = false;
  std::int64_t int64 = 0;
};

class JsonReader {
 public:
  using Kind = JsonValue::Kind;

  explicit JsonReader(std::string_view text);

  // The kind of the value that comes next, without reading it; Null once the reader failed.
  Kind peek();

  void readNull();
  bool readBool();
  // Valid until the next read.
  std::string_view readString();
  JsonNumber readNumber();
  // Reads the next value whatever its kind, as parseJson would.
  JsonValue readValue();
  void skipValue();

  // Containers: enter, then call next* until it returns false, reading one value after each true.
  void enterObject();
  // The next member's key (valid until the next call of nextMember), or false at the end.
  bool nextMember(std::string_view& key);
  void enterArray();
  bool nextItem();

  // Reads whatever is left of the document, a value not read included, and checks that nothing
  // follows it.
  void finish();

  bool failed() const { return failed_; }
  // The type error for the next value, naming it as parseJson's tree would ("number 1.5").
  Error typeError(std::string_view where, std::string_view type);
  // The same for a number already read.
  static Error typeError(const JsonNumber& number, std::string_view where, std::string_view type);
  // parseJson's error for `text`, the malformed document this reader failed on.
  static Error syntaxError(std::string_view text);

 private:
  struct Level {
    bool object;
    bool empty;
  };

  std::string_view text_;
  size_t pos_ = 0;
  bool failed_ = false;
  // Set while a value is due: at the start, and after nextMember or nextItem said true.
  bool valueDue_ = true;
  std::vector<Level> levels_;
  std::string scratch_;
  std::string keyScratch_;
  std::string numberText_;

  void fail();
  void skipSpace();
  bool consumeLiteral(std::string_view word);
  bool lexString(std::string& scratch, std::string_view& out);
  bool lexNumber(JsonNumber& out);
  void enter(bool object);
  bool next(bool object, std::string_view* key);
  bool expectValue();
};

}  // namespace oz::core
