/*
 * Reads JSON by moving one cursor, pos_, over the text and handing out a value at a time. levels_
 * holds the containers still open, and valueDue_ records that a value was announced but not yet
 * taken. A caller enters a container, asks for its next entry, reads or ignores the value, and
 * repeats until told that the container has ended. An ignored value is skipped when the next entry
 * is asked for. finish() comes last, before failed() is checked, because it reads the rest of the
 * document and can still find it malformed.
 */
#include "core/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/text.h"

namespace oz::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The four hex digits of a \u escape at text[i], or -1.
int hex4(std::string_view text, size_t i) {
  if (i + 4 > text.size()) return -1;
  int value = 0;
  for (size_t k = i; k < i + 4; ++k) {
    char c = text[k];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    // For the digits 00E9 the value runs 0, 0, 14, 233.
    value = value * 16 + digit;
  }
  return value;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view kindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::Null:
      return "null";
    case JsonValue::Kind::Bool:
      return "bool";
    case JsonValue::Kind::Number:
      return "number";
    case JsonValue::Kind::String:
      return "string";
    case JsonValue::Kind::Array:
      return "array";
    case JsonValue::Kind::Object:
      return "object";
  }
  return "value";
}

}  // namespace

// Keeps a view of the text and not a copy, so the text must outlive the reader and the views it
// hands out.
JsonReader::JsonReader(std::string_view text) : text_(text) {
  // A byte order mark may open the document, and only there.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// Drops the open levels and the due value and puts the cursor at the end, so no state from before
// the failure is acted on. Nothing resets failed_, so the first failure is final.
void JsonReader::fail() {
  failed_ = true;
  valueDue_ = false;
  pos_ = text_.size();
  levels_.clear();
}

void JsonReader::skipSpace() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

bool JsonReader::consumeLiteral(std::string_view word) {
  // substr stops at the end of the text, so a cut-off word compares unequal. What follows the word
  // is not looked at: in nullx the x is left for the next step, which fails on it.
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

// Decides by the first character alone, so a wrong word such as nope is announced as Null and
// fails once readNull compares it. A character that starts no value, or the end of the text, fails
// the reader here.
JsonReader::Kind JsonReader::peek() {
  if (failed_) return Kind::Null;
  skipSpace();
  if (pos_ < text_.size()) {
    switch (text_[pos_]) {
      case '{':
        return Kind::Object;
      case '[':
        return Kind::Array;
      case '"':
        return Kind::String;
      case 't':
      case 'f':
        return Kind::Bool;
      case 'n':
        return Kind::Null;
      default:
        if (text_[pos_] == '-' || isDigit(text_[pos_])) return Kind::Number;
    }
  }
  fail();
  return Kind::Null;
}

void JsonReader::readNull() {
  if (failed_) return;
  skipSpace();
  if (!consumeLiteral("null")) return fail();
  valueDue_ = false;
}

bool JsonReader::readBool() {
  if (failed_) return false;
  skipSpace();
  bool value = true;
  if (!consumeLiteral("true")) {
    if (!consumeLiteral("false")) {
      fail();
      return false;
    }
    value = false;
  }
  valueDue_ = false;
  return value;
}

std::string_view JsonReader::readString() {
  if (failed_) return {};
  skipSpace();
  std::string_view out;
  if (!lexString(scratch_, out)) {
    fail();
    return {};
  }
  valueDue_ = false;
  return out;
}

// Sets out to a piece of the document, or to scratch when the string had to be rebuilt. Values use
// scratch_ and keys keyScratch_, so a key survives the reading of a string value. pos_ moves only
// on success.
bool JsonReader::lexString(std::string& scratch, std::string_view& out) {
  if (pos_ >= text_.size() || text_[pos_] != '"') return false;
  const size_t start = pos_ + 1;
  size_t i = start;
  // Most strings have nothing to unescape or replace and are read in place.
  while (i < text_.size()) {
    i = skipPlainAscii(text_, i, '"', '\\');
    if (i == text_.size()) break;
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      out = text_.substr(start, i - start);
      pos_ = i + 1;
      return true;
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  // From the first escape, control character or non-ASCII byte on, the string is built in scratch,
  // beginning with the plain part already passed. If the first loop ran off the end, the second
  // does not run and the missing quote is reported by the last return.
  scratch.assign(text_.substr(start, i - start));
  while (i < text_.size()) {
    unsigned char c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      out = scratch;
      pos_ = i + 1;
      return true;
    }
    if (c < 0x20) return false;
    if (c >= 0x80) {
      char32_t cp = 0;
      size_t len = decodeUtf8(text_, i, cp);
      // A length of 0 marks a bad sequence. One byte is given up for one replacement and decoding
      // tries again at the byte after it, so the loop always advances.
      if (len == 0) {
        scratch += kReplacement;
        ++i;
      } else {
        scratch.append(text_.substr(i, len));
        i += len;
      }
      continue;
    }
    if (c != '\\') {
      scratch.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= text_.size()) return false;
    char escaped = text_[i + 1];
    i += 2;
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        scratch.push_back(escaped);
        break;
      case 'b':
        scratch.push_back('\b');
        break;
      case 'f':
        scratch.push_back('\f');
        break;
      case 'n':
        scratch.push_back('\n');
        break;
      case 'r':
        scratch.push_back('\r');
        break;
      case 't':
        scratch.push_back('\t');
        break;
      case 'u': {
        int high = hex4(text_, i);
        if (high < 0) return false;
        i += 4;
        char32_t cp = static_cast<char32_t>(high);
        // A code point above U+FFFF is written as two escapes, a high and a low surrogate. For
        // D83D DE00 the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600. Either half without its partner
        // makes the string malformed.
        if (high >= 0xD800 && high <= 0xDBFF) {
          if (i + 1 >= text_.size() || text_[i] != '\\' || text_[i + 1] != 'u') return false;
          int low = hex4(text_, i + 2);
          // The -1 that hex4 gives for bad digits is below 0xDC00, so this test covers it too.
          if (low < 0xDC00 || low > 0xDFFF) return false;
          i += 6;
          cp = 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) +
               (static_cast<char32_t>(low) - 0xDC00);
        } else if (high >= 0xDC00 && high <= 0xDFFF) {
          return false;
        }
        appendUtf8(scratch, cp);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool JsonReader::lexNumber(JsonNumber& out) {
  const size_t start = pos_;
  size_t i = pos_;
  const size_t size = text_.size();
  const bool negative = i < size && text_[i] == '-';
  if (negative) ++i;
  // A leading zero stands alone: in 01 the token is 0, and the 1 left behind fails the step that
  // expects a comma, a closing bracket or the end.
  if (i < size && text_[i] == '0') {
    ++i;
  } else if (i < size && isDigit(text_[i])) {
    while (i < size && isDigit(text_[i])) ++i;
  } else {
    return false;
  }
  bool integer = true;
  if (i < size && text_[i] == '.') {
    ++i;
    if (i >= size || !isDigit(text_[i])) return false;
    while (i < size && isDigit(text_[i])) ++i;
    integer = false;
  }
  if (i < size && (text_[i] == 'e' || text_[i] == 'E')) {
    ++i;
    if (i < size && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= size || !isDigit(text_[i])) return false;
    while (i < size && isDigit(text_[i])) ++i;
    integer = false;
  }
  pos_ = i;
  const std::string_view token = text_.substr(start, i - start);
  const char* first = token.data();
  const char* last = token.data() + token.size();
  // The result unless an integer below fits int64: the text as written, with isInt64 false.
  out = JsonNumber{token, false, 0};
  // Integers that fit 64 bits keep their value; the others read as written, as the general
  // parser's float does.
  if (integer) {
    if (negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        // -0 is given the text 0, since an integer has no negative zero.
        out = JsonNumber{value == 0 ? std::string_view("0") : token, true, value};
        return true;
      }
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        // 9223372036854775808 fits the unsigned type but not int64, so it is accepted with its
        // digits and isInt64 stays false.
        if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
          out = JsonNumber{token, true, static_cast<std::int64_t>(value)};
        }
        return true;
      }
    }
  }
  // A number too large for a double is malformed (the general parser's "number overflow").
  numberText_.assign(token);
  // strtod needs a terminated string, which a view into the document does not promise, hence the
  // copy. 1e400 becomes infinity and is refused, while 1e-400 comes out finite and passes.
  return std::isfinite(std::strtod(numberText_.c_str(), nullptr));
}

JsonNumber JsonReader::readNumber() {
  if (failed_) return {};
  skipSpace();
  JsonNumber number;
  if (!lexNumber(number)) {
    fail();
    return {};
  }
  valueDue_ = false;
  return number;
}

void JsonReader::enter(bool object) {
  if (failed_) return;
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != (object ? '{' : '[')) return fail();
  // Tested before the push, so at most kMaxJsonDepth containers are open at once. This also bounds
  // the recursion of readValue.
  if (levels_.size() >= static_cast<size_t>(kMaxJsonDepth)) return fail();
  ++pos_;
  levels_.push_back(Level{object, true});
  valueDue_ = false;
}

void JsonReader::enterObject() {
  enter(true);
}

void JsonReader::enterArray() {
  enter(false);
}

// Moves to the next entry of the innermost container and returns true with the cursor before its
// value, or closes the container and returns false. False also means failure, so a loop ending
// does not prove that the container was complete.
bool JsonReader::next(bool object, std::string_view* key) {
  if (failed_) return false;
  if (valueDue_) skipValue();
  if (failed_) return false;
  if (levels_.empty() || levels_.back().object != object) {
    fail();
    return false;
  }
  skipSpace();
  if (pos_ >= text_.size()) {
    fail();
    return false;
  }
  // Taken only after skipValue, which can grow levels_ and so move its elements.
  Level& level = levels_.back();
  if (text_[pos_] == (object ? '}' : ']')) {
    ++pos_;
    levels_.pop_back();
    return false;
  }
  // The first entry has no comma before it. A comma after the last one is caught later: in [1,]
  // this returns true and reading the value fails on the bracket, while in an object the key is
  // missing.
  if (!level.empty) {
    if (text_[pos_] != ',') {
      fail();
      return false;
    }
    ++pos_;
    skipSpace();
  }
  level.empty = false;
  if (object) {
    if (!lexString(keyScratch_, *key)) {
      fail();
      return false;
    }
    skipSpace();
    if (pos_ >= text_.size() || text_[pos_] != ':') {
      fail();
      return false;
    }
    ++pos_;
  }
  valueDue_ = true;
  return true;
}

bool JsonReader::nextMember(std::string_view& key) {
  return next(true, &key);
}

bool JsonReader::nextItem() {
  return next(false, nullptr);
}

// Skips without recursion by opening and closing levels until the depth is back at base. For
// [[1],2] the depth above base goes 1, 2, 1, 0. The reads clear valueDue_ before next is called,
// so next does not call back into here.
void JsonReader::skipValue() {
  const size_t base = levels_.size();
  do {
    switch (peek()) {
      case Kind::Null:
        readNull();
        break;
      case Kind::Bool:
        readBool();
        break;
      case Kind::Number:
        readNumber();
        break;
      case Kind::String:
        readString();
        break;
      case Kind::Object:
        enter(true);
        break;
      case Kind::Array:
        enter(false);
        break;
    }
    // Walk on to the next value still inside the one being skipped, closing what ends.
    while (!failed_ && levels_.size() > base) {
      std::string_view key;
      if (next(levels_.back().object, &key)) break;
    }
  } while (!failed_ && levels_.size() > base);
}

JsonValue JsonReader::readValue() {
  switch (peek()) {
    case Kind::Null:
      readNull();
      return JsonValue{};
    case Kind::Bool:
      return JsonValue::makeBool(readBool());
    case Kind::String:
      return JsonValue::makeString(std::string(readString()));
    case Kind::Number: {
      JsonNumber number = readNumber();
      JsonValue v;
      v.kind = Kind::Number;
      v.text = number.text;
      v.isInt64 = number.isInt64;
      v.int64 = number.int64;
      return v;
    }
    case Kind::Object: {
      JsonValue v = JsonValue::makeObject();
      enterObject();
      std::string_view key;
      while (nextMember(key)) {
        // The key is copied first because reading a nested object can overwrite the buffer behind
        // it.
        std::string name(key);
        v.members.push_back(JsonMember{std::move(name), readValue()});
      }
      return v;
    }
    case Kind::Array: {
      JsonValue v = JsonValue::makeArray();
      enterArray();
      while (nextItem()) v.items.push_back(readValue());
      return v;
    }
  }
  return JsonValue{};
}

// Also closes containers that a caller left halfway, for instance after a type error, so malformed
// text further on is still found.
void JsonReader::finish() {
  if (failed_) return;
  if (valueDue_) skipValue();
  while (!failed_ && !levels_.empty()) {
    std::string_view key;
    if (next(levels_.back().object, &key)) skipValue();
  }
  if (failed_) return;
  skipSpace();
  // The reference parser stops at a NUL byte as at the end of the text; so does this reader, so
  // that a file padded with NULs (left so by a crash, say) reads as it always did.
  if (pos_ != text_.size() && text_[pos_] != '\0') fail();
}

// A number is consumed here to quote its text; values of other kinds stay unread.
Error JsonReader::typeError(std::string_view where, std::string_view type) {
  Kind kind = peek();
  std::string what(kindName(kind));
  if (kind == Kind::Number) what = fmt::format("number {}", readNumber().text);
  return fmtError("json: cannot unmarshal {} into {} of type {}", what, where, type);
}

Error JsonReader::typeError(const JsonNumber& number, std::string_view where,
                            std::string_view type) {
  return fmtError("json: cannot unmarshal number {} into {} of type {}", number.text, where, type);
}

// Parses the text a second time for the message. The general wording is used if that parser
// accepts the text.
Error JsonReader::syntaxError(std::string_view text) {
  auto doc = parseJsonReference(text);
  return doc ? fmtError("invalid JSON: parse error") : doc.error();
}

}  // namespace oz::core
