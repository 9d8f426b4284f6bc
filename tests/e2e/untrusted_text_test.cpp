// Text other people wrote (a marketplace's manifest, a skill's SKILL.md) on its way to the user's
// terminal: characters that reorder a line, break it, hide text or act as controls show as "?" on
// lines for people and in the error line, and --json writes C1 controls escaped.
#include <gtest/gtest.h>

#include "core/json.h"
#include "support/oz_test.h"
#include "support/sandbox.h"

namespace oz::test {
namespace {

// Characters no line for people may carry as they are: C1 (NEL, CSI), bidirectional controls, line
// and paragraph separators, zero-width ones.
const char* const kRaw[] = {"\u0085", "\u009B", "\u202A", "\u202E", "\u2066",
                            "\u2069", "\u2028", "\u2029", "\u200B", "\uFEFF"};

void expectNoneRaw(const std::string& text) {
  for (const char* raw : kRaw) EXPECT_EQ(text.find(raw), std::string::npos) << text;
}

class UntrustedTextTest : public OzTest {
 protected:
  // A marketplace repository holding `manifest` as its marketplace.json, added as "team".
  void market(const std::string& manifest) {
    GitRepo team = sb.repo("team");
    team.write("marketplace.json", manifest).commit();
    ok({"market", "add", team.url()});
  }
};

TEST_F(UntrustedTextTest, ManifestAndSkillTextIsShownCleaned) {
  GitRepo skills = sb.repo("skills");
  // YAML's escapes: \u202E right-to-left override, \L line separator, \N next line (C1).
  skills.skill("tidy", "tidy", R"("1.0\u202E\L\Nb")").commit();
  // JSON's escapes: \u202e right-to-left override, \u202c its end, \u0085 next line and \u009b
  // CSI (both C1), \u200b zero-width space.
  market(R"({"name": "team", "plugins": [{"name": "tidy",
      "source": {"source": "url", "url": ")" +
         skills.url() + R"("},
      "skills": ["tidy", "gone\u202e\nInstallation complete!"],
      "description": "Tidies \u202eup\u202c\nInstallation complete!\u0085\u009b2J\u200b"}]})");

  RunResult search = ok({"search", "tidy"});
  expectNoneRaw(search.out);
  EXPECT_NE(search.out.find("\n      Tidies ?up??Installation complete!??2J?\n"),
            std::string::npos)
      << search.out;

  RunResult install = ok({"install", "tidy"});
  expectNoneRaw(install.out);
  EXPECT_NE(install.out.find("\n  \u26A0 技能路径不存在: gone??Installation complete!\n"),
            std::string::npos)
      << install.out;
  RunResult list = ok({"list"});
  expectNoneRaw(list.out);
  EXPECT_NE(list.out.find("\n    Version: 1.0???b\n"), std::string::npos) << list.out;

  // A document for programs keeps the text as it is but for C1 controls, escaped like C0 ones.
  const std::string listed = ok({"list", "--json"}).out;
  EXPECT_NE(listed.find("\"version\": \"1.0\u202E\\u2028\\u0085b\""), std::string::npos) << listed;
  const std::string found = ok({"search", "tidy", "--json"}).out;
  EXPECT_NE(found.find("\"description\": \"Tidies \u202Eup\u202C\\nInstallation "
                       "complete!\\u0085\\u009b2J\u200B\""),
            std::string::npos)
      << found;
  const auto document = core::parseJson(found);
  ASSERT_TRUE(document) << found;
  EXPECT_EQ(document->items.at(0).members.at(2).value.text,
            "Tidies \u202Eup\u202C\nInstallation complete!\u0085\u009B2J\u200B");
}

// A newline in a manifest's field once made the error line read as three lines of oz's own
// output; the error is one line, whatever the field holds.
TEST_F(UntrustedTextTest, TheErrorLineIsOneLine) {
  market(R"({"name": "team", "plugins": [{"name": "pdf", "source": {"source": "url",
      "url": "https://h/pdf.git",
      "sha": "x\nInstallation complete!\n\u2713 Installed: pdf\u202e"}}]})");
  RunResult r = sb.oz({"install", "pdf"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: invalid commit id x?Installation complete!?\u2713 Installed: pdf? for plugin "
            "pdf\n");
}

}  // namespace
}  // namespace oz::test
