/*
 * Stores the reader's next value in a typed field, or keeps it as a member when its key is
 * unknown. The decoders look at the kind first, so a value of another kind gives a type error. A
 * returned success does not cover malformed text: a failed reader announces Null, which passes
 * here, so the caller must still check failed().
 */
#include "core/json_record.h"

#include <algorithm>

namespace oz::core {

std::string JsonWhere::str() const {
  if (name.empty()) return std::string(path);
  std::string where;
  where.reserve(path.size() + 1 + name.size());
  where.append(path).append(".").append(name);
  return where;
}

Error jsonTypeError(JsonReader& in, const JsonWhere& where, std::string_view type) {
  return in.typeError(where.str(), type);
}

Status decodeString(JsonReader& in, std::string& out, const JsonWhere& where) {
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      return {};
    case JsonValue::Kind::String:
      out = in.readString();
      return {};
    default:
      return fail(jsonTypeError(in, where, "string"));
  }
}

Status decodeInt64(JsonReader& in, std::int64_t& out, const JsonWhere& where) {
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      return {};
    case JsonValue::Kind::Number: {
      JsonNumber number = in.readNumber();
      // Depends on how the number is written: 1e3 is refused although its value is whole. The
      // number is already read, so the error is built from it and not from the reader.
      if (!number.isInt64) return fail(JsonReader::typeError(number, where.str(), "int64"));
      out = number.int64;
      return {};
    }
    default:
      return fail(jsonTypeError(in, where, "int64"));
  }
}

Status decodeBool(JsonReader& in, bool& out, const JsonWhere& where) {
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      return {};
    case JsonValue::Kind::Bool:
      out = in.readBool();
      return {};
    default:
      return fail(jsonTypeError(in, where, "bool"));
  }
}

}  // namespace oz::core

namespace oz::core::json_record_detail {

void keepUnknown(JsonMembers& unknown, std::string_view key, JsonReader& in) {
  // Copied before readValue, which can reuse the buffer the key points into.
  std::string name(key);
  JsonValue value = in.readValue();
  // A later duplicate wins, as for known fields, and the file is never written with a key twice.
  auto it = std::ranges::find(unknown, name, &JsonMember::key);
  if (it != unknown.end()) {
    // The member keeps the position of its first appearance and takes the later value.
    it->value = std::move(value);
  } else {
    unknown.push_back(JsonMember{std::move(name), std::move(value)});
  }
}

}  // namespace oz::core::json_record_detail
