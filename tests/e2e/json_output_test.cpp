// --json through the real binary: standard output is exactly one JSON document that scripts can
// read field by field, and everything meant for people goes elsewhere.
#include <gtest/gtest.h>

#include "core/json.h"
#include "state/registry.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

using core::JsonValue;

// The member `key` of an object; a null value when there is none.
const JsonValue& member(const JsonValue& object, const std::string& key) {
  // Static because a reference to it is returned and a local would be gone by then. A found member
  // refers into `object`, so the caller must keep that object alive. As the null value has no
  // members, nested lookups on a missing key end here too. With duplicate keys the first one wins.
  static const JsonValue none;
  for (const core::JsonMember& m : object.members) {
    if (m.key == key) return m.value;
  }
  return none;
}

// Keys come in document order, so comparing with this list checks the order as well as the set.
std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> out;
  for (const core::JsonMember& m : object.members) out.push_back(m.key);
  return out;
}

// Holds the checks common to the JSON commands, and a way to put the registry into states that the
// commands themselves would not easily produce.
class JsonOutputTest : public OzTest {
 protected:
  // Runs oz and parses its standard output, which must be the whole document, indented, ending
  // in a line break; `exitCode` and `err` as expected.
  JsonValue document(const Args& args, int exitCode = 0, const std::string& err = "") const {
    // The function returns a value, so it uses EXPECT and not ASSERT. After output that does not
    // parse it returns a default value, and callers assert the number of items before indexing
    // into it.
    RunResult r = sb.oz(args);
    EXPECT_EQ(r.exitCode, exitCode) << ::testing::PrintToString(args) << r.err;
    EXPECT_EQ(r.err, err) << ::testing::PrintToString(args);
    auto parsed = core::parseJson(r.out);
    EXPECT_TRUE(parsed) << r.out;
    if (!parsed) return {};
    // Writing the parsed value again and comparing the bytes proves that no other text surrounds
    // the document and that the layout is the writer's own.
    EXPECT_EQ(r.out, core::writeJson(*parsed, core::JsonStyle::Indented) + "\n");
    EXPECT_EQ(parsed->kind, JsonValue::Kind::Array);
    return *parsed;
  }
  // A record that names no source: its update check fails.
  state::Skill orphan() const {
    // `source` is left unset, which is what makes the update check fail. No folder is created for
    // the path.
    state::Skill skill;
    skill.path = target() + "/orphan";
    skill.version = "1";
    return skill;
  }
  // Reads the registry, applies the change and writes it back, so the next oz run sees it. The
  // method can be const because only the file changes, not the fixture.
  void editRegistry(const std::function<void(state::Registry&)>& edit) const {
    state::Registry reg = registry();
    edit(reg);
    writeText(registryFile(), core::writeJson(state::toJson(reg), core::JsonStyle::Indented));
  }
};

TEST_F(JsonOutputTest, EmptyResultsAreEmptyArrays) {
  // On a fresh sandbox each command has nothing to report, and a script must still get a document
  // it can parse, not a sentence or empty output.
  for (const Args& args :
       {Args{"list", "--json"}, Args{"market", "list", "--json"}, Args{"outdated", "--json"},
        Args{"verify", "--json"}, Args{"search", "x", "--json"}}) {
    EXPECT_EQ(ok(args).out, "[]\n") << ::testing::PrintToString(args);
  }
}

// Every agent, enabled or not, with its folder as settings or the table give it and what is
// deployed there; the human table's columns as fields.
TEST_F(JsonOutputTest, AgentListGivesEveryAgentAndItsDeployments) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").commit();
  ok({"install", repo.url()});
  // alpha is installed before the agent is enabled, so the count of 1 below shows that enabling
  // deploys what is already there.
  ok({"agent", "enable", "cursor"});
  const JsonValue list = document({"agent", "list", "--json"});
  ASSERT_FALSE(list.items.empty());
  bool sawCursor = false;
  for (const JsonValue& agent : list.items) {
    // The checks below pick members by position, and this key order gives them their meaning: 0 is
    // the name, 3 is `enabled`, 5 is the number deployed.
    EXPECT_EQ(keys(agent),
              (std::vector<std::string>{"name", "dir", "detected", "enabled", "mode", "deployed"}));
    if (agent.members[0].value.text != "cursor") {
      EXPECT_FALSE(agent.members[3].value.boolean) << agent.members[0].value.text;
      continue;
    }
    sawCursor = true;
    EXPECT_EQ(agent.members[1].value.text, "~/.cursor/skills");
    EXPECT_TRUE(agent.members[2].value.boolean);
    EXPECT_TRUE(agent.members[3].value.boolean);
    EXPECT_EQ(agent.members[4].value.text, "copy");
    EXPECT_EQ(agent.members[5].value.int64, 1);
  }
  // Without this, a list lacking cursor would pass, since the loop would just skip its detailed
  // checks.
  EXPECT_TRUE(sawCursor);
}

TEST_F(JsonOutputTest, ListGivesEveryRecordFieldAsTheRegistryHoldsIt) {
  GitRepo repo = sb.repo("skills");
  // beta is written first so that the order in the list, alpha then beta, shows sorting by name.
  repo.skill("beta", "beta", "2.0.0").skill("alpha", "alpha", "1.0.0").commit();
  ok({"install", repo.url()});
  ok({"pin", "beta"});
  // A field a newer oz wrote, unknown to this one, is part of the record all the same.
  std::string text = readText(registryFile());
  // Replacing zero characters inserts the text in front of the first `source` key, which belongs
  // to alpha's record. The trailing comma keeps the file valid JSON.
  text.replace(text.find("\"source\""), 0, "\"future\": {\"x\": [1]},\n      ");
  writeText(registryFile(), text);

  const JsonValue list = document({"list", "--json"});
  ASSERT_EQ(list.items.size(), 2u);
  const JsonValue file = *core::parseJson(readText(registryFile()));
  const JsonValue& records = member(file, "skills");
  for (size_t i = 0; i < 2; ++i) {
    const JsonValue& item = list.items[i];
    const std::string name = i == 0 ? "alpha" : "beta";
    SCOPED_TRACE(name);
    EXPECT_EQ(item.members.front().key, "name");
    EXPECT_EQ(member(item, "name").text, name);
    const JsonValue& record = member(records, name);
    // The extra member is `name`, which the registry holds as the record's key and not as a field.
    // The count catches fields the list might add, and the loop below catches those it drops or
    // alters.
    EXPECT_EQ(item.members.size(), record.members.size() + 1);
    for (const core::JsonMember& field : record.members) {
      // Both values are written as compact text, so nested objects such as `future` are compared
      // whole and indentation plays no part.
      EXPECT_EQ(core::writeJson(member(item, field.key), core::JsonStyle::Compact),
                core::writeJson(field.value, core::JsonStyle::Compact))
          << field.key;
    }
  }
  // The kind is checked as well as the value, because a script needs a JSON boolean and not a word
  // in quotes.
  EXPECT_EQ(member(list.items[1], "pinned").kind, JsonValue::Kind::Bool);
  EXPECT_TRUE(member(list.items[1], "pinned").boolean);
  EXPECT_EQ(member(list.items[1], "version").text, "2.0.0");
  EXPECT_EQ(member(member(list.items[0], "future"), "x").items.size(), 1u);
}

TEST_F(JsonOutputTest, MarketListAndSearch) {
  GitRepo team = sb.repo("team");
  // A search for `pdf` should find the first plugin by its name and the second by its description,
  // and leave out the third, which has it in neither.
  team.write("marketplace.json", R"({"name": "team", "plugins": [
      {"name": "pdf-tools", "source": {"url": "https://h/pdf.git"}, "description": "Fill <PDF> forms",
       "skills": ["./skills/fill", "sign"]},
      {"name": "notes", "source": "./notes", "description": "Turns pdf pages into notes"},
      {"name": "images", "source": {"url": "https://h/img.git"}, "description": "PNG"}]})");
  team.commit();
  ok({"market", "add", team.url()});
  ok({"market", "add", "file://" + sb.path("gone/broken")});
  ok({"market", "add", "file://" + sb.path("gone/off")});
  ok({"market", "disable", "off"});

  const JsonValue markets = document({"market", "list", "--json"});
  // Disabled and unreachable marketplaces are listed too, in the order they were added: listing
  // reads the settings and loads no manifest.
  ASSERT_EQ(markets.items.size(), 3u);
  EXPECT_EQ(keys(markets.items[0]), (Args{"name", "source", "enabled"}));
  EXPECT_EQ(member(markets.items[0], "name").text, "team");
  EXPECT_EQ(member(markets.items[0], "source").text, team.url());
  EXPECT_TRUE(member(markets.items[0], "enabled").boolean);
  EXPECT_EQ(member(markets.items[2], "name").text, "off");
  EXPECT_EQ(member(markets.items[2], "enabled").kind, JsonValue::Kind::Bool);
  EXPECT_FALSE(member(markets.items[2], "enabled").boolean);

  // The broken marketplace is reported to people; the document holds only what was found.
  RunResult r = sb.oz({"search", "pdf", "--json"});
  // One marketplace that fails to load does not fail the search. The disabled one is not tried, so
  // standard error has a line for `broken` alone.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err,
            "  ✗ Failed to load marketplace broken: failed to clone marketplace: exit status 128: "
            "fatal: Could not read from remote repository.\n");
  const JsonValue found = *core::parseJson(r.out);
  ASSERT_EQ(found.items.size(), 2u) << r.out;
  const JsonValue& pdf = found.items[0];
  EXPECT_EQ(keys(pdf), (Args{"marketplace", "name", "description", "source", "skills"}));
  EXPECT_EQ(member(pdf, "marketplace").text, "team");
  EXPECT_EQ(member(pdf, "name").text, "pdf-tools");
  EXPECT_EQ(member(pdf, "description").text, "Fill <PDF> forms");
  EXPECT_EQ(member(pdf, "source").text, "https://h/pdf.git");
  ASSERT_EQ(member(pdf, "skills").items.size(), 2u);
  // A listed path is reduced to its last part: `./skills/fill` becomes `fill`, and `sign` stays as
  // it is.
  EXPECT_EQ(member(pdf, "skills").items[0].text, "fill");
  EXPECT_EQ(member(pdf, "skills").items[1].text, "sign");
  EXPECT_EQ(member(found.items[1], "name").text, "notes");
  // The manifest gives `notes` no skills at all, and the field is still an array, so scripts can
  // loop over it without a special case.
  EXPECT_EQ(member(found.items[1], "skills").kind, JsonValue::Kind::Array);

  // Errors stay errors: nothing on standard output.
  r = sb.oz({"search", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: please provide a search query or tag\n");
}

TEST_F(JsonOutputTest, OutdatedAndVerifyGiveAStatusPerSkill) {
  GitRepo repo = sb.repo("skills");
  repo.skill("alpha", "alpha", "1.0.0").skill("beta", "beta", "1.0.0");
  repo.skill("gamma", "gamma", "1.0.0").commit();
  ok({"install", repo.url()});
  // Each of the next changes prepares one result. gamma is pinned, beta gets a newer version in
  // the repository after the install, alpha is edited locally, and orphan has no source. alpha's
  // edit matters to `verify` and not to `outdated`.
  ok({"pin", "gamma"});
  repo.skill("beta", "beta", "1.1.0").commit();
  writeText(target() + "/alpha/extra.md", "edited");
  editRegistry([&](state::Registry& reg) { reg.skills["orphan"] = orphan(); });

  struct Expected {
    std::string name, current, latest, status;
  };
  // `latest` stays empty where no version was determined, for a pinned skill as for a failed
  // check.
  const std::vector<Expected> expected = {{"alpha", "1.0.0", "1.0.0", "up-to-date"},
                                          {"beta", "1.0.0", "1.1.0", "outdated"},
                                          {"gamma", "1.0.0", "", "pinned"},
                                          {"orphan", "1", "", "error"}};
  // beta is outdated, yet the exit code is 1 and not the 2 that `--exit-code` gives for available
  // updates: a failed check takes precedence.
  const JsonValue outdated = document({"outdated", "--json", "--exit-code"}, 1,
                                      "Error: update check failed for 1 skill(s)\n");
  ASSERT_EQ(outdated.items.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const JsonValue& item = outdated.items[i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(member(item, "name").text, expected[i].name);
    EXPECT_EQ(member(item, "current").text, expected[i].current);
    EXPECT_EQ(member(item, "latest").text, expected[i].latest);
    EXPECT_EQ(member(item, "status").text, expected[i].status);
  }
  // The `error` key is there for the failed skill and absent from the others, not present with an
  // empty text.
  EXPECT_EQ(keys(outdated.items[3]), (Args{"name", "current", "latest", "status", "error"}));
  EXPECT_EQ(member(outdated.items[3], "error").text, "技能 'orphan' 未从市场安装，无法检查更新");
  EXPECT_EQ(keys(outdated.items[0]), (Args{"name", "current", "latest", "status"}));

  // With the failing record gone, the same outdated beta now leads to exit code 2. The verify
  // below also finds three skills instead of four.
  editRegistry([&](state::Registry& reg) { reg.skills.erase("orphan"); });
  const JsonValue dryRun = document({"update", "--dry-run", "--json", "--exit-code"}, 2);
  EXPECT_EQ(dryRun.items.size(), 3u);

  const JsonValue verified =
      document({"verify", "--json"}, 1, "Error: verify failed for 1 skill(s)\n");
  ASSERT_EQ(verified.items.size(), 3u);
  // A single added file is enough to make alpha `modified`.
  EXPECT_EQ(keys(verified.items[0]), (Args{"name", "status"}));
  EXPECT_EQ(member(verified.items[0], "status").text, "modified");
  // beta is compared with what was installed, so a newer version in the repository does not
  // matter. It also shows that the dry run left the files as they were.
  EXPECT_EQ(member(verified.items[1], "status").text, "ok");
}

}  // namespace
}  // namespace oz::test
