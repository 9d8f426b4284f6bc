/*
 * Checks the registry of installed skills, kept as registry.json in .oz under the home directory.
 * loadRegistry and saveRegistry convert between the file and a Registry, decodeRegistry does the
 * reading half on plain text, and updateRegistry applies a callback's change to what the file
 * holds. The tests pin the written text, the decoding errors, and the survival of members that
 * this code does not know.
 */
#include "state/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "support/sandbox.h"

namespace oz::state {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", sb.home.c_str(), 1);
    std::filesystem::create_directories(sb.home + "/.oz");
  }
  std::string file() const { return sb.home + "/.oz/registry.json"; }
  test::Sandbox sb;
};

TEST_F(RegistryTest, MissingFileIsEmptyAndFirstSaveWritesVersion) {
  auto registry = loadRegistry();
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->version, "1.0.0");
  EXPECT_TRUE(registry->skills.empty());
  // Loading only supplies defaults; the file appears with the first save.
  EXPECT_FALSE(test::exists(file()));
  ASSERT_TRUE(saveRegistry(*registry));
  EXPECT_EQ(test::readText(file()), "{\n  \"version\": \"1.0.0\",\n  \"skills\": {}\n}");
}

// Upper-case letters come before lower-case ones in byte order, so "Zeta" precedes "alpha".
TEST_F(RegistryTest, WritesSkillsSortedByteWise) {
  Registry registry{"1.0.0", {}};
  // Set by position, in the same order in which the members are written below.
  registry.skills["beta"] = Skill{"https://x/r", "/s/beta", "1.0", "", false, true, "t1", "t1"};
  registry.skills["Zeta"] = Skill{};
  registry.skills["alpha"] = Skill{};
  ASSERT_TRUE(saveRegistry(registry));
  std::string text = test::readText(file());
  EXPECT_LT(text.find("\"Zeta\""), text.find("\"alpha\""));
  EXPECT_LT(text.find("\"alpha\""), text.find("\"beta\""));
  EXPECT_NE(
      text.find(
          "    \"beta\": {\n      \"source\": \"https://x/r\",\n      \"path\": \"/s/beta\",\n"
          "      \"version\": \"1.0\",\n      \"sha\": \"\",\n      \"pinned\": false,\n"
          "      \"enabled\": true,\n      \"installedAt\": \"t1\",\n      \"updatedAt\": \"t1\"\n "
          "   }"),
      std::string::npos)
      << text;
}

TEST_F(RegistryTest, ReadsPartialFilesAndRejectsWrongTypes) {
  test::writeText(file(), R"({"version": "1.0.0"})");
  auto registry = loadRegistry();
  ASSERT_TRUE(registry);
  EXPECT_TRUE(registry->skills.empty());
  // A null counts as no skills, and nothing of the earlier "Skills" remains.
  test::writeText(file(), R"({"Skills": {"a": {"PINNED": true}}, "skills": null})");
  ASSERT_TRUE(loadRegistry());
  EXPECT_TRUE(loadRegistry()->skills.empty());
  // One wrong type fails the whole load; the skill is not just skipped.
  test::writeText(file(), R"({"skills": {"a": {"pinned": "yes"}}})");
  EXPECT_FALSE(loadRegistry());
  test::writeText(file(), "not json");
  EXPECT_FALSE(loadRegistry());
}

// The message gives the JSON type found, the member as type and field, and the type wanted.
// Numbers also show their value, as in "number 1.5 into Registry.version", and a wrong top level
// names only Registry.
TEST(RegistryDecode, WrongTypesNameTheMember) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (Case c : {
           Case{R"({"skills": {"a": {"pinned": "yes"}}})", "string into Skill.pinned of type bool"},
           Case{R"({"skills": []})", "array into Registry.skills of type map[string]Skill"},
           Case{R"({"skills": {"a": 1}})", "number 1 into Registry.skills of type object"},
           Case{R"({"version": 1.5})", "number 1.5 into Registry.version of type string"},
           Case{"[]", "array into Registry of type Registry"},
       }) {
    auto registry = decodeRegistry(c.text);
    ASSERT_FALSE(registry) << c.text;
    EXPECT_EQ(registry.error().message, std::string("json: cannot unmarshal ") + c.error);
  }
}

// A registry written by a newer oz keeps what this one does not know through load, change, save.
TEST_F(RegistryTest, RewriteKeepsMembersItDoesNotKnow) {
  // "checksum" occurs twice and the last value, "d2", is kept in its place. "Checksum" differs
  // only in case and survives as a member of its own.
  test::writeText(file(),
                  R"({"version": "1.0.0", "lock": {"n": [1, 2.5]}, "skills": {"a": )"
                  R"({"path": "/p", "checksum": "d1", "checksum": "d2", "Checksum": "x"}}})");
  ASSERT_TRUE(updateRegistry([](Registry& r) -> core::Status {
    r.skills["a"].pinned = true;
    r.skills["b"] = Skill{};
    return {};
  }));
  std::string text = test::readText(file());
  // Unknown members follow the known ones of their skill, and "b", which is new, gets none.
  EXPECT_NE(text.find(R"("updatedAt": "",
      "checksum": "d2",
      "Checksum": "x"
    },
    "b": {)"),
            std::string::npos)
      << text;
  // At the top level too, the unknown member comes after the known ones, with its nested numbers
  // unchanged.
  EXPECT_TRUE(
      text.ends_with("  },\n  \"lock\": {\n    \"n\": [\n      1,\n      2.5\n    ]\n  }\n}"))
      << text;
  EXPECT_EQ(text.find("\"d1\""), std::string::npos);
}

// With a fixed width and a closing Z, such timestamps compared as strings sort in order of time.
TEST_F(RegistryTest, TimestampsAreUtcWholeSeconds) {
  EXPECT_TRUE(
      std::regex_match(currentTimestamp(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
}  // namespace oz::state
