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

namespace oz::core {

using JsonMembers = std::vector<JsonMember>;

template <class R>
struct JsonField;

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
  Status (*decode)(const JsonValue& value, R& record, std::string_view where);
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

void keepUnknown(JsonMembers& unknown, const JsonMember& member);
std::string fieldPath(std::string_view path, std::string_view name);

}  // namespace json_record_detail

template <class R>
Status decodeMembers(const JsonValue& object, R& out, const JsonRecord<R>& record) {
  for (const JsonMember& m : object.members) {
    int index = matchField(m.key, record.fields, [](const JsonField<R>& f) { return f.key; });
    if (index < 0) {
      if (record.unknown != nullptr) json_record_detail::keepUnknown(out.*record.unknown, m);
      continue;
    }
    const JsonField<R>& field = record.fields[static_cast<size_t>(index)];
    if (auto s =
            field.decode(m.value, out, json_record_detail::fieldPath(record.path, field.name()));
        !s) {
      return s;
    }
  }
  return {};
}

// A nested object: null leaves `out` as it is, anything but an object is a type error at `where`.
template <class R>
Status decodeRecord(const JsonValue& value, R& out, const JsonRecord<R>& record,
                    std::string_view where) {
  if (auto s = expectObject(value, where); !s) return s;
  return decodeMembers(value, out, record);
}

// A whole document: null gives the empty record, anything but an object is a type error.
template <class R>
Result<R> decodeDocument(std::string_view text, const JsonRecord<R>& record) {
  auto doc = parseJson(text);
  if (!doc) return fail(doc.error());
  R out{};
  if (doc->isNull()) return out;
  if (doc->kind != JsonValue::Kind::Object) {
    return fail(jsonTypeError(*doc, record.type, record.type));
  }
  if (auto s = decodeMembers(*doc, out, record); !s) return fail(s.error());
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
      [](const JsonValue& v, R& r, std::string_view where) { return decodeString(v, r.*M, where); },
      [](const R& r, const JsonField<R>& f, JsonValue& o) {
        if (f.options.omitEmpty && (r.*M).empty()) return;
        o.add(std::string(f.key), JsonValue::makeString(r.*M));
      }};
}

template <auto M>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonInt(std::string_view key) {
  using R = json_record_detail::ClassOf<M>;
  return {
      key,
      {},
      [](const JsonValue& v, R& r, std::string_view where) { return decodeInt64(v, r.*M, where); },
      [](const R& r, const JsonField<R>& f, JsonValue& o) {
        o.add(std::string(f.key), JsonValue::makeInt(r.*M));
      }};
}

template <auto M>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonBool(std::string_view key) {
  using R = json_record_detail::ClassOf<M>;
  return {
      key,
      {},
      [](const JsonValue& v, R& r, std::string_view where) { return decodeBool(v, r.*M, where); },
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
          [](const JsonValue& v, R& r, std::string_view where) {
            return decodeRecord(v, r.*M, Nested, where);
          },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            o.add(std::string(f.key), encodeRecord(r.*M, Nested));
          }};
}

// The items of lists and maps: a text, or a record described by the table `Rec`.
struct JsonTextItem {
  using Type = std::string;
  static constexpr std::string_view type = "string";
  static Status decode(const JsonValue& v, std::string& out, std::string_view where) {
    return decodeString(v, out, where);
  }
  static JsonValue encode(const std::string& text) { return JsonValue::makeString(text); }
};

template <const auto& Rec>
struct JsonRecordItem {
  using Type = typename std::remove_cvref_t<decltype(Rec)>::Record;
  static constexpr std::string_view type = Rec.type;
  static Status decode(const JsonValue& v, Type& out, std::string_view where) {
    return decodeRecord(v, out, Rec, where);
  }
  static JsonValue encode(const Type& item) { return encodeRecord(item, Rec); }
};

namespace json_record_detail {

template <class Item>
Status decodeItems(const JsonValue& v, std::vector<typename Item::Type>& out,
                   std::string_view where) {
  if (v.kind != JsonValue::Kind::Array) {
    return fail(jsonTypeError(v, where, "[]" + std::string(Item::type)));
  }
  std::vector<typename Item::Type> list;
  for (const JsonValue& item : v.items) {
    if (auto s = Item::decode(item, list.emplace_back(), where); !s) return s;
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
          [](const JsonValue& v, R& r, std::string_view where) -> Status {
            if (v.isNull()) {
              (r.*M).reset();
              return {};
            }
            std::vector<typename Item::Type> list;
            if (auto s = json_record_detail::decodeItems<Item>(v, list, where); !s) return s;
            r.*M = std::move(list);
            return {};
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
          [](const JsonValue& v, R& r, std::string_view where) -> Status {
            if (v.isNull()) {
              (r.*M).clear();
              return {};
            }
            return json_record_detail::decodeItems<Item>(v, r.*M, where);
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
          [](const JsonValue& v, R& r, std::string_view where) -> Status {
            if (v.isNull()) {
              (r.*M).clear();
              return {};
            }
            if (v.kind != JsonValue::Kind::Object) {
              return fail(jsonTypeError(v, where, "map[string]" + std::string(Item::type)));
            }
            for (const JsonMember& entry : v.members) {
              typename Item::Type item{};
              if (auto s = Item::decode(entry.value, item, where); !s) return s;
              (r.*M)[entry.key] = std::move(item);
            }
            return {};
          },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            JsonValue table = JsonValue::makeObject();
            for (const auto& [name, item] : r.*M) table.add(name, Item::encode(item));
            o.add(std::string(f.key), std::move(table));
          }};
}

// A member with a form of its own: `Decode` reads it from the value (null included), `Encode`
// gives its written value.
template <auto M, auto Decode, auto Encode>
constexpr JsonField<json_record_detail::ClassOf<M>> jsonCustom(std::string_view key,
                                                               JsonFieldOptions options = {}) {
  using R = json_record_detail::ClassOf<M>;
  return {key, options,
          [](const JsonValue& v, R& r, std::string_view where) { return Decode(v, r.*M, where); },
          [](const R& r, const JsonField<R>& f, JsonValue& o) {
            if constexpr (requires { (r.*M).empty(); }) {
              if (f.options.omitEmpty && (r.*M).empty()) return;
            }
            o.add(std::string(f.key), Encode(r.*M));
          }};
}

}  // namespace oz::core
