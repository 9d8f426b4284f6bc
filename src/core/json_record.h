// Records that oz reads from and writes to JSON, each described once by a table: a field names its
// key, the member it is bound to and its kind, and the same table drives the reader and the
// writer, so a new field is one line of its record's table.
//
// Reading follows json.h: a key matches a field exactly, else without regard to ASCII case; a
// later duplicate wins (a nested record or a map takes the later members on top of the earlier
// ones, a list is replaced); null leaves a field as it is, except that it makes an optional list
// absent and empties a map; a value of the wrong kind fails with the reader's type error, which
// names the field as "<record path>.<field name>". Writing puts the fields in table order.
//
// A record that names a member for unknown keys keeps them when read and writes them back after
// its own fields, so a file that a newer oz wrote loses nothing when this one rewrites it.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/json_reader.h"

namespace oz::core {

using JsonMembers = std::vector<JsonMember>;

template <class R>
struct JsonField;

// Where a value sits, for its type error: a record path and a field name ("Config.network" and
// "timeout"), joined only when an error names them.
struct JsonWhere {
  std::string_view path;
  std::string_view name{};
  JsonWhere(std::string_view whole) : path(whole) {}  // NOLINT: a plain name is a place too
  JsonWhere(const char* whole) : path(whole) {}       // NOLINT
  JsonWhere(std::string_view recordPath, std::string_view field) : path(recordPath), name(field) {}
  std::string str() const;
};

// The reader's type error for the next value, which is left unread.
Error jsonTypeError(JsonReader& in, const JsonWhere& where, std::string_view type);

// Each stores one value, leaving the field as it was for JSON null and returning the type error
// for a value of another kind.
Status decodeString(JsonReader& in, std::string& out, const JsonWhere& where);
Status decodeInt64(JsonReader& in, std::int64_t& out, const JsonWhere& where);
Status decodeBool(JsonReader& in, bool& out, const JsonWhere& where);

template <class R>
struct JsonRecord {
  using Record = R;
  std::string_view type;  // in type errors: "Skill" ("[]Skill", "map[string]Skill")
  std::string_view path;  // in front of each field's name in type errors: "Config.skills"
  std::span<const JsonField<R>> fields;
  JsonMembers R::*unknown = nullptr;
};

struct JsonFieldOptions {
  std::string_view name{};  // the field's name in type errors when it is not the key
  bool omitEmpty = false;   // written only when not empty
  bool readOnly = false;    // another key read into the same member, never written
};

template <class R>
struct JsonField {
  std::string_view key;
  JsonFieldOptions options;
  Status (*decode)(JsonReader& in, R& record, const JsonWhere& where);
  void (*encode)(const R& record, const JsonField& field, JsonValue& object);

  std::string_view name() const { return options.name.empty() ? key : options.name; }
};

namespace json_record_detail {

template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Class = C;
};
template <auto M>
using ClassOf = typename MemberOf<decltype(M)>::Class;

void keepUnknown(JsonMembers& unknown, std::string_view key, JsonReader& in);

}  // namespace json_record_detail

// The members of the object that comes next (the caller has seen that it is one).
template <class R>
Status decodeMembers(JsonReader& in, R& out, const JsonRecord<R>& record) {
  in.enterObject();
  std::string_view key;
  while (in.nextMember(key)) {
    int index = matchField(key, record.fields, [](const JsonField<R>& f) { return f.key; });
    if (index < 0) {
      if (record.unknown != nullptr) json_record_detail::keepUnknown(out.*record.unknown, key, in);
      continue;  // the reader passes over a value nobody read
    }
    const JsonField<R>& field = record.fields[static_cast<size_t>(index)];
    if (auto s = field.decode(in, out, JsonWhere(record.path, field.name())); !s) return s;
  }
  return {};
}

// A nested object: null leaves `out` as it is, anything but an object is a type error at `where`.
template <class R>
Status decodeRecord(JsonReader& in, R& out, const JsonRecord<R>& record, const JsonWhere& where) {
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      return {};
    case JsonValue::Kind::Object:
      return decodeMembers(in, out, record);
    default:
      return fail(jsonTypeError(in, where, "object"));
  }
}

// A whole document: null gives the empty record, anything but an object is a type error. A
// malformed document fails with the reader's error wherever the record had got to.
template <class R>
Result<R> decodeDocument(std::string_view text, const JsonRecord<R>& record) {
  JsonReader in(text);
  R out{};
  Status decoded;
  switch (in.peek()) {
    case JsonValue::Kind::Null:
      in.readNull();
      break;
    case JsonValue::Kind::Object:
      decoded = decodeMembers(in, out, record);
      break;
    default:
      decoded = fail(jsonTypeError(in, record.type, record.type));
  }
  in.finish();
  if (in.failed()) return fail(JsonReader::syntaxError(text));
  if (!decoded) return fail(decoded.error());
  return out;
}

template <class R>
JsonValue encodeRecord(const R& value, const JsonRecord<R>& record) {
  JsonValue object = JsonValue::makeObject();
  for (const JsonField<R>& field : record.fields) {
    if (!field.options.readOnly) field.encode(value, field, object);
  }
  if (record.unknown != nullptr) {
    for (const JsonMember& m : value.*record.unknown) object.members.push_back(m);
  }
  return object;
}

// --- Fields, one per kind. M is the member the field is bound to. ------------------------------

template <auto M>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonText(std::string_view key,
                                                             JsonFieldOptions options = {}) {
  using R = json_record_detail::ClassOf<M>;
  return {
      key, options,
      [](JsonReader& in, R& r, const JsonWhere& where) { return decodeString(in, r.*M, where); },
      [](const R& r, const JsonField<R>& f, JsonValue& o) {
        if (f.options.omitEmpty && (r.*M).empty()) return;
        o.add(std::string(f.key), JsonValue::makeString(r.*M));
      }};
}

template <auto M>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonInt(std::string_view key) {
  using R = json_record_detail::ClassOf<M>;
  return {key,
          {},
          [](JsonReader& in, R& r, const JsonWhere& where) { return decodeInt64(in, r.*M, where); },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            o.add(std::string(f.key), JsonValue::makeInt(r.*M));
          }};
}

template <auto M>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonBool(std::string_view key) {
  using R = json_record_detail::ClassOf<M>;
  return {key,
          {},
          [](JsonReader& in, R& r, const JsonWhere& where) { return decodeBool(in, r.*M, where); },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            o.add(std::string(f.key), JsonValue::makeBool(r.*M));
          }};
}

// A nested record described by its own table `Nested`.
template <auto M, const auto& Nested>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonRecord(std::string_view key,
                                                               JsonFieldOptions options = {}) {
  using R = json_record_detail::ClassOf<M>;
  return {key, options,
          [](JsonReader& in, R& r, const JsonWhere& where) {
            return decodeRecord(in, r.*M, Nested, where);
          },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            o.add(std::string(f.key), encodeRecord(r.*M, Nested));
          }};
}

// The items of lists and maps: a text, or a record described by the table `Rec`.
struct JsonTextItem {
  using Type = std::string;
  static constexpr std::string_view type = "string";
  static Status decode(JsonReader& in, std::string& out, const JsonWhere& where) {
    return decodeString(in, out, where);
  }
  static JsonValue encode(const std::string& text) { return JsonValue::makeString(text); }
};

template <const auto& Rec>
struct JsonRecordItem {
  using Type = typename std::remove_cvref_t<decltype(Rec)>::Record;
  static constexpr std::string_view type = Rec.type;
  static Status decode(JsonReader& in, Type& out, const JsonWhere& where) {
    return decodeRecord(in, out, Rec, where);
  }
  static JsonValue encode(const Type& item) { return encodeRecord(item, Rec); }
};

namespace json_record_detail {

// The items of an array into `out` (any container assignable from a vector: an optional one too),
// replaced only once every item decoded.
template <class Item, class Out>
Status decodeItems(JsonReader& in, Out& out, const JsonWhere& where) {
  if (in.peek() != JsonValue::Kind::Array) {
    return fail(jsonTypeError(in, where, "[]" + std::string(Item::type)));
  }
  std::vector<typename Item::Type> list;
  in.enterArray();
  while (in.nextItem()) {
    if (auto s = Item::decode(in, list.emplace_back(), where); !s) return s;
  }
  out = std::move(list);
  return {};
}

}  // namespace json_record_detail

// An optional list: absent (null) stays distinguishable from empty ([]).
template <auto M, class Item>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonList(std::string_view key) {
  using R = json_record_detail::ClassOf<M>;
  return {key,
          {},
          [](JsonReader& in, R& r, const JsonWhere& where) -> Status {
            if (in.peek() == JsonValue::Kind::Null) {
              in.readNull();
              (r.*M).reset();
              return {};
            }
            return json_record_detail::decodeItems<Item>(in, r.*M, where);
          },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            JsonValue list = JsonValue::makeNull();
            if (r.*M) {
              list = JsonValue::makeArray();
              for (const auto& item : *(r.*M)) list.push(Item::encode(item));
            }
            o.add(std::string(f.key), std::move(list));
          }};
}

template <auto M>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonTextList(std::string_view key) {
  return jsonList<M, JsonTextItem>(key);
}

template <auto M, const auto& Rec>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonRecordList(std::string_view key) {
  return jsonList<M, JsonRecordItem<Rec>>(key);
}

// A plain list of records (`Rec`): null empties it; with omitEmpty an empty one is not written,
// so that files which never had the list keep their bytes.
template <auto M, const auto& Rec>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonRecordVector(
    std::string_view key, JsonFieldOptions options = {}) {
  using R = json_record_detail::ClassOf<M>;
  using Item = JsonRecordItem<Rec>;
  return {key, options,
          [](JsonReader& in, R& r, const JsonWhere& where) -> Status {
            if (in.peek() == JsonValue::Kind::Null) {
              in.readNull();
              (r.*M).clear();
              return {};
            }
            return json_record_detail::decodeItems<Item>(in, r.*M, where);
          },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            if (f.options.omitEmpty && (r.*M).empty()) return;
            JsonValue list = JsonValue::makeArray();
            for (const auto& item : r.*M) list.push(Item::encode(item));
            o.add(std::string(f.key), std::move(list));
          }};
}

// A table from name to record (`Rec`), written in the map's order; null empties it.
template <auto M, const auto& Rec>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonRecordMap(std::string_view key) {
  using R = json_record_detail::ClassOf<M>;
  using Item = JsonRecordItem<Rec>;
  return {key,
          {},
          [](JsonReader& in, R& r, const JsonWhere& where) -> Status {
            switch (in.peek()) {
              case JsonValue::Kind::Null:
                in.readNull();
                (r.*M).clear();
                return {};
              case JsonValue::Kind::Object:
                break;
              default:
                return fail(jsonTypeError(in, where, "map[string]" + std::string(Item::type)));
            }
            in.enterObject();
            std::string_view key;
            while (in.nextMember(key)) {
              std::string name(key);
              typename Item::Type item{};
              if (auto s = Item::decode(in, item, where); !s) return s;
              (r.*M).insert_or_assign(std::move(name), std::move(item));
            }
            return {};
          },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            JsonValue table = JsonValue::makeObject();
            for (const auto& [name, item] : r.*M) table.add(name, Item::encode(item));
            o.add(std::string(f.key), std::move(table));
          }};
}

// A member with a form of its own: `Decode` reads the next value (null included) from the reader,
// `Encode` gives its written value.
template <auto M, auto Decode, auto Encode>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonCustom(std::string_view key,
                                                               JsonFieldOptions options = {}) {
  using R = json_record_detail::ClassOf<M>;
  return {key, options,
          [](JsonReader& in, R& r, const JsonWhere& where) { return Decode(in, r.*M, where); },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            if constexpr (requires { (r.*M).empty(); }) {
              if (f.options.omitEmpty && (r.*M).empty()) return;
            }
            o.add(std::string(f.key), Encode(r.*M));
          }};
}

}  // namespace oz::core
