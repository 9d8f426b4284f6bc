// The JSON reader and writer behind every file oz reads or writes (settings, registry, caches,
// marketplace.json). Both follow one set of conventions:
//  - writing: members in the order the record lists them, two-space indentation or compact,
//    "<", ">", "&", C0 and C1 controls, U+2028 and U+2029 escaped inside strings, invalid UTF-8
//    written as U+FFFD,
//    no line break after the last closing bracket;
//  - reading: a document tree that keeps members in document order, duplicates included, so a
//    decoder can apply them one by one and let a later member win; invalid UTF-8 reads as U+FFFD;
//    nesting deeper than kMaxJsonDepth is an error, never a crash.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace oz::core {

inline constexpr int kMaxJsonDepth = 512;

struct JsonMember;

struct JsonValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  // A string's content, or a number's text (integers in decimal, others as written).
  std::string text;
  // Set for numbers written as integers that fit a signed 64-bit value.
  bool isInt64 = false;
  std::int64_t int64 = 0;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  static JsonValue makeNull() { return JsonValue{}; }
  static JsonValue makeBool(bool value);
  static JsonValue makeInt(std::int64_t value);
  static JsonValue makeString(std::string value);
  static JsonValue makeArray();
  static JsonValue makeObject();

  // Appends a member to an object (keeps order; the caller keeps keys unique when writing).
  JsonValue& add(std::string key, JsonValue value);
  // Appends an item to an array.
  JsonValue& push(JsonValue value);

  bool isNull() const { return kind == Kind::Null; }
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

enum class JsonStyle { Indented, Compact };

Result<JsonValue> parseJson(std::string_view text);
// The same reading done by the general parser, which words the errors: a malformed document's
// message comes from here, and the fuzz targets check that both readers agree.
Result<JsonValue> parseJsonReference(std::string_view text);
std::string writeJson(const JsonValue& value, JsonStyle style);
// A command's --json answer: the one document on standard output, indented, with a final line
// break.
void printJsonDocument(const JsonValue& value);

// Replaces every byte that is not part of a valid UTF-8 sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view text);

// --- Decoding records -------------------------------------------------------------------------
// A decoder walks an object's members in document order and hands each to the field chosen by
// matchField (json_record.h reads them straight from a JsonReader).

// Index of the field named `key`: an exact match first, else one without regard to ASCII letter
// case; -1 when the record has no such field.
int matchField(std::string_view key, std::initializer_list<std::string_view> fields);
// The same for any list of fields, `keyOf` giving each one's name.
template <class Fields, class KeyOf>
int matchField(std::string_view key, const Fields& fields, KeyOf keyOf);
// True when `a` and `b` differ at most in the case of ASCII letters.
bool equalFoldAscii(std::string_view a, std::string_view b);

template <class Fields, class KeyOf>
int matchField(std::string_view key, const Fields& fields, KeyOf keyOf) {
  int index = 0;
  for (const auto& f : fields) {
    if (keyOf(f) == key) return index;
    ++index;
  }
  index = 0;
  for (const auto& f : fields) {
    if (equalFoldAscii(keyOf(f), key)) return index;
    ++index;
  }
  return -1;
}

}  // namespace oz::core
