#include "core/json.h"

#include <gtest/gtest.h>

#include <array>

#include "core/json_record.h"

namespace oz::core {
namespace {

TEST(JsonWriter, IndentsEscapesAndKeepsMemberOrder) {
  JsonValue v = JsonValue::makeObject();
  v.add("zeta", JsonValue::makeString("<a & b>"));
  v.add("alpha", JsonValue::makeInt(-3));
  v.add("list", JsonValue::makeArray());
  v.add("none", JsonValue::makeNull());
  JsonValue nested = JsonValue::makeObject();
  nested.add("ok", JsonValue::makeBool(true));
  v.add("nested", nested);
  EXPECT_EQ(writeJson(v, JsonStyle::Indented),
            "{\n  \"zeta\": \"\\u003ca \\u0026 b\\u003e\",\n  \"alpha\": -3,\n  \"list\": [],\n"
            "  \"none\": null,\n  \"nested\": {\n    \"ok\": true\n  }\n}");
  EXPECT_EQ(writeJson(v, JsonStyle::Compact),
            "{\"zeta\":\"\\u003ca \\u0026 b\\u003e\",\"alpha\":-3,\"list\":[],\"none\":null,"
            "\"nested\":{\"ok\":true}}");
  EXPECT_EQ(writeJson(JsonValue::makeObject(), JsonStyle::Indented), "{}");
}

TEST(JsonWriter, EscapesControlsSeparatorsAndInvalidUtf8) {
  std::string s = "q\"b\\\n\t\x01 \xE2\x80\xA8 \xE2\x80\xA9 \xFF \xE4\xB8\xAD";
  EXPECT_EQ(writeJson(JsonValue::makeString(s), JsonStyle::Compact),
            "\"q\\\"b\\\\\\n\\t\\u0001 \\u2028 \\u2029 \\ufffd \xE4\xB8\xAD\"");
  // C1 controls act on a terminal that shows the document (U+009B begins a CSI), so they are
  // written escaped like C0; U+00A0, the first character after them, is not.
  EXPECT_EQ(writeJson(JsonValue::makeString("\xC2\x80\xC2\x85\xC2\x9B"
                                            "2J\xC2\x9F\xC2\xA0"),
                      JsonStyle::Compact),
            "\"\\u0080\\u0085\\u009b2J\\u009f\xC2\xA0\"");
  // Read back, the escapes are the characters again.
  auto back = parseJson("\"\\u0085\\u009b\"");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->text, "\xC2\x85\xC2\x9B");
}

TEST(JsonReader, KeepsDuplicatesInDocumentOrder) {
  auto v = parseJson(R"({"a": 1, "A": 2, "a": 3})");
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "a");
  EXPECT_EQ(v->members[1].key, "A");
  EXPECT_EQ(v->members[2].value.int64, 3);
}

TEST(JsonReader, NumbersKnowWhetherTheyFitInt64) {
  struct Case {
    const char* text;
    bool isInt;
  };
  for (Case c : {Case{"9223372036854775807", true}, Case{"-9223372036854775808", true},
                 Case{"9223372036854775808", false}, Case{"1.0", false}, Case{"1e2", false},
                 Case{"-99999999999999999999", false}}) {
    auto v = parseJson(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->isInt64, c.isInt) << c.text;
    std::int64_t out = 0;
    JsonReader in(c.text);
    EXPECT_EQ(bool(decodeInt64(in, out, "n")), c.isInt) << c.text;
  }
}

TEST(JsonReader, RejectsMalformedAndTooDeepInput) {
  for (std::string bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "\"\x01\""}) {
    EXPECT_FALSE(parseJson(bad)) << bad;
  }
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  for (const std::string& deep : {std::string(100000, '[') + std::string(100000, ']'), objects,
                                  "{\"skills\": {\"x\": " + objects}) {
    auto v = parseJson(deep);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find("nesting"), std::string::npos) << v.error().message;
  }
  std::string ok(kMaxJsonDepth, '[');
  EXPECT_TRUE(parseJson(ok + std::string(kMaxJsonDepth, ']')));
}

TEST(JsonReader, ReadsInvalidUtf8AsReplacementCharacter) {
  auto v = parseJson("\"a\xC3\x28z\"");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text, "a\xEF\xBF\xBD(z");
  EXPECT_EQ(sanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(sanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
}

TEST(JsonDecode, MatchesExactNameFirstThenIgnoringCase) {
  EXPECT_EQ(matchField("url", {"URL", "url"}), 1);
  EXPECT_EQ(matchField("Url", {"URL", "ref"}), 0);
  EXPECT_EQ(matchField("REF", {"url", "ref"}), 1);
  EXPECT_EQ(matchField("other", {"url", "ref"}), -1);
}

TEST(JsonDecode, NullLeavesFieldsAndWrongTypesFail) {
  auto decodeText = [](std::string_view text, std::string& out, std::string_view where) {
    JsonReader in(text);
    return decodeString(in, out, where);
  };
  std::string s = "kept";
  EXPECT_TRUE(decodeText("null", s, "x"));
  EXPECT_EQ(s, "kept");
  auto err = decodeText("5", s, "skills.marketplaceDir");
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message,
            "json: cannot unmarshal number 5 into skills.marketplaceDir of type string");
  bool b = false;
  JsonReader quoted(R"("true")");
  EXPECT_FALSE(decodeBool(quoted, b, "x"));
}

// The pull reader and the general parser must take and refuse the same texts, read the same
// values and word the same errors.
TEST(JsonReader, AgreesWithTheGeneralParser) {
  const std::string texts[] = {
      R"({"a": [1, -0, 2.50, 1e2, -9223372036854775809, 18446744073709551616, true, null]})",
      "\"\\u00e9\\ud83d\\ude00\\u0000\\/\\b\\f\\n\\r\\t\\\"\"",
      "\xEF\xBB\xBF {\"bom\": 1}",
      "\"\xC3\"",
      "[\"\xF0\x9F\x98\"]",
      " \t\r\n[ ] ",
      "1e400",
      "1e-400",
      "-",
      "01",
      "1.",
      ".5",
      "[1 2]",
      "{\"a\" 1}",
      "{\"a\":1,}",
      "{1: 2}",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "\"\\u12\"",
      "\"\\x\"",
      "\"a\nb\"",
      "\xEF\xBB",
      "\xFF",
      "tru",
      "nulls",
      "[true false]",
      "{} {}",
      "",
      "   ",
      std::string("[\"a\0b\"]", 7),
      std::string("1\0x", 3),
      std::string("{} \0\0{", 6),
      std::string("\0", 1),
      std::string("[1,\0]", 5),
  };
  for (const std::string& text : texts) {
    auto fast = parseJson(text);
    auto reference = parseJsonReference(text);
    ASSERT_EQ(bool(fast), bool(reference)) << text;
    if (fast) {
      EXPECT_EQ(writeJson(*fast, JsonStyle::Compact), writeJson(*reference, JsonStyle::Compact))
          << text;
    } else {
      EXPECT_EQ(fast.error().message, reference.error().message) << text;
    }
  }
}

struct Pair {
  std::string name;
  std::int64_t count = 0;
};
constexpr std::array kPairFields{jsonText<&Pair::name>("name"), jsonInt<&Pair::count>("count")};
constexpr JsonRecord<Pair> kPair{"Pair", "Pair", kPairFields};

// A record reads straight from the text, yet a malformed document still fails as malformed even
// when a value of the wrong kind comes first.
TEST(JsonDecode, ReportsTheSyntaxErrorOverAnEarlierTypeError) {
  auto typed = decodeDocument(R"({"count": "x", "name": "n"})", kPair);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().message, "json: cannot unmarshal string into Pair.count of type int64");
  auto big = decodeDocument(R"({"count": 1.5})", kPair);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "json: cannot unmarshal number 1.5 into Pair.count of type int64");

  const std::string malformed = R"({"count": "x", "name": [1,]})";
  auto both = decodeDocument(malformed, kPair);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, parseJsonReference(malformed).error().message);

  auto later =
      decodeDocument(R"({"NAME": "a", "other": {"deep": [1, {"x": null}]}, "name": "b"})", kPair);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->name, "b");
}

}  // namespace
}  // namespace oz::core
