/*
 * Builds, parses and writes JSON documents as JsonValue trees. One parse path runs JsonReader over
 * the text; the other cleans the text, then lets nlohmann's SAX parser drive TreeBuilder, which
 * places each event's value in the innermost open container. Writing goes the other way:
 * writeValue recurses through the tree and appends to one string, with writeEscaped handling keys
 * and string values. Numbers travel as text, so the writer prints them without converting. Helpers
 * for matching field names close the code.
 */
#include "core/json.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"

namespace oz::core {

JsonValue JsonValue::makeBool(bool value) {
  JsonValue v;
  v.kind = Kind::Bool;
  v.boolean = value;
  return v;
}

// The number is stored twice: int64 for code that calculates, text for the writer, which prints
// only text. Changing int64 alone afterwards would not change the output.
JsonValue JsonValue::makeInt(std::int64_t value) {
  JsonValue v;
  v.kind = Kind::Number;
  v.isInt64 = true;
  v.int64 = value;
  v.text = std::to_string(value);
  return v;
}

JsonValue JsonValue::makeString(std::string value) {
  JsonValue v;
  v.kind = Kind::String;
  v.text = std::move(value);
  return v;
}

JsonValue JsonValue::makeArray() {
  JsonValue v;
  v.kind = Kind::Array;
  return v;
}

JsonValue JsonValue::makeObject() {
  JsonValue v;
  v.kind = Kind::Object;
  return v;
}

// Neither looks for an existing key nor checks the kind: on a value that is not an object the
// member is stored, but the writer ignores it. Returns the container, not the new member, so calls
// can be chained.
JsonValue& JsonValue::add(std::string key, JsonValue value) {
  members.push_back(JsonMember{std::move(key), std::move(value)});
  return *this;
}

JsonValue& JsonValue::push(JsonValue value) {
  items.push_back(std::move(value));
  return *this;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Builds a JsonValue tree from nlohmann's SAX events. The tree keeps every member in document
// order (duplicates too) and the nesting is bounded, so hostile input cannot exhaust the stack of
// the recursive writer or destructor.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JsonValue root;
  std::string error;

  bool null() override { return put(JsonValue{}); }
  bool boolean(bool value) override { return put(JsonValue::makeBool(value)); }
  // nlohmann sends negative integers here and the others to number_unsigned.
  bool number_integer(number_integer_t value) override {
    return put(JsonValue::makeInt(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(JsonValue::makeInt(static_cast<std::int64_t>(value)));
    }
    // Above the signed 64-bit maximum only the digits are kept: 9223372036854775808 gets that text
    // and isInt64 stays false, so no wrapped negative value appears.
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.text = std::to_string(value);
    return put(std::move(v));
  }
  // Keeps the source spelling, so 1.50 is written back as 1.50 and no digits are lost through a
  // double.
  bool number_float(number_float_t, const string_t& text) override {
    JsonValue v;
    v.kind = JsonValue::Kind::Number;
    v.text = text;
    return put(std::move(v));
  }
  bool string(string_t& value) override { return put(JsonValue::makeString(std::move(value))); }
  // JSON text has no binary values, but the SAX interface requires this handler. Returning false
  // from any handler stops the parse.
  bool binary(binary_t&) override {
    error = "unexpected binary value";
    return false;
  }
  bool start_object(std::size_t) override { return open(JsonValue::makeObject()); }
  bool key(string_t& value) override {
    // The member is added with a null placeholder, which the next value event overwrites through
    // slot(). Nothing is looked up, so a repeated key gets a second member.
    stack_.back()->members.push_back(JsonMember{std::move(value), JsonValue{}});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(JsonValue::makeArray()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
    if (auto pos = error.find("] ");
        error.starts_with("[json.exception") && pos != std::string::npos) {
      error.erase(0, pos + 2);
    }
    return false;
  }

 private:
  // The open containers, outermost first, as pointers into their parents' vectors. They stay valid
  // because only the innermost container grows: a parent's vector cannot reallocate until the
  // child has been popped.
  std::vector<JsonValue*> stack_;
  bool haveRoot_ = false;

  // Gives the place for the next value: the root when nothing is open, a new item in an array, or
  // the value of the member key() has just added.
  JsonValue* slot() {
    if (stack_.empty()) {
      haveRoot_ = true;
      return &root;
    }
    JsonValue* top = stack_.back();
    if (top->kind == JsonValue::Kind::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    return &top->members.back().value;
  }
  bool put(JsonValue value) {
    *slot() = std::move(value);
    return true;
  }
  bool open(JsonValue container) {
    // Checked before the push, so 512 nested containers are accepted and the 513th is refused.
    // Scalars do not count.
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      error = fmt::format("JSON nesting exceeds {} levels", kMaxJsonDepth);
      return false;
    }
    JsonValue* target = slot();
    *target = std::move(container);
    stack_.push_back(target);
    return true;
  }
};

void writeEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
          break;
        default:
          if (b < 0x20) {
            out += "\\u00";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0xF]);
          } else {
            out.push_back(static_cast<char>(b));
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    size_t len = decodeUtf8(s, i, cp);
    // Steps over a single byte, so decoding resumes at the very next one and valid text after a
    // bad byte is kept.
    if (len == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp <= 0x9F) {
      // C1 controls act on a terminal that shows the document, as C0 ones do.
      out += "\\u00";
      out.push_back(kHex[cp >> 4]);
      out.push_back(kHex[cp & 0xF]);
      i += len;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += len;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
}

void writeValue(std::string& out, const JsonValue& v, bool indent, int level) {
  // Two spaces per level, and nothing at all in compact style. Items use level + 1 and the closing
  // bracket level, so in {"a":[1]} the 1 is indented by four spaces and its "]" by two.
  auto newline = [&](int depth) {
    if (!indent) return;
    out.push_back('\n');
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  switch (v.kind) {
    case JsonValue::Kind::Null:
      out += "null";
      break;
    case JsonValue::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case JsonValue::Kind::Number:
      out += v.text.empty() ? "0" : v.text;
      break;
    case JsonValue::Kind::String:
      writeEscaped(out, v.text);
      break;
    case JsonValue::Kind::Array:
      // Without this case an indented empty array would be split over two lines.
      if (v.items.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out.push_back(',');
        newline(level + 1);
        writeValue(out, v.items[i], indent, level + 1);
      }
      newline(level);
      out.push_back(']');
      break;
    case JsonValue::Kind::Object:
      if (v.members.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out.push_back(',');
        newline(level + 1);
        writeEscaped(out, v.members[i].key);
        out += indent ? ": " : ":";
        writeValue(out, v.members[i].value, indent, level + 1);
      }
      newline(level);
      out.push_back('}');
      break;
  }
}

}  // namespace

std::string sanitizeUtf8(std::string_view text) {
  std::string out;
  // Only a starting size: each bad byte becomes three, so the result can be longer than the input.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = decodeUtf8(text, i, cp);
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

Result<JsonValue> parseJson(std::string_view text) {
  JsonReader in(text);
  JsonValue value = in.readValue();
  in.finish();
  // Asked once, after both calls, so a value from a failed read is never returned.
  if (in.failed()) return fail(JsonReader::syntaxError(text));
  return value;
}

Result<JsonValue> parseJsonReference(std::string_view text) {
  // nlohmann rejects invalid UTF-8, so it is replaced first. Positions in its messages therefore
  // count in the cleaned text.
  std::string clean = sanitizeUtf8(text);
  TreeBuilder builder;
  try {
    // The last two arguments make text after the document an error and refuse comments.
    bool ok = nlohmann::json::sax_parse(clean, &builder, nlohmann::json::input_format_t::json, true,
                                        false);
    if (!ok) {
      return failf("invalid JSON: {}", builder.error.empty() ? "parse error" : builder.error);
    }
  } catch (const std::exception& ex) {
    return failf("invalid JSON: {}", ex.what());
  }
  return std::move(builder.root);
}

std::string writeJson(const JsonValue& value, JsonStyle style) {
  std::string out;
  writeValue(out, value, style == JsonStyle::Indented, 0);
  return out;
}

void printJsonDocument(const JsonValue& value) {
  fmt::print("{}\n", writeJson(value, JsonStyle::Indented));
}

// Bytes outside A to Z are compared as they are, so accented letters in UTF-8 match only in the
// same case.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int matchField(std::string_view key, std::initializer_list<std::string_view> fields) {
  return matchField(key, fields, [](std::string_view f) { return f; });
}

}  // namespace oz::core
