/*
 * Checks the command tree against the table of its texts, and pins down the root command and the
 * longer descriptions.
 */
#include "cli/commands.h"

#include <gtest/gtest.h>

#include "cli/texts.h"

namespace oz::cli {
namespace {

// Appends each command before its subcommands, with the full path as the name: config comes first,
// then config set.
void collect(const std::vector<Command>& commands, const std::string& prefix,
             std::vector<std::string>& paths) {
  for (const Command& c : commands) {
    if (c.hidden) continue;  // for scripts only: no texts of its own
    paths.push_back(prefix + c.name);
    collect(c.subcommands, prefix + c.name + " ", paths);
  }
}

TEST(Commands, TreeFollowsTheTextTableInDefinitionOrder) {
  std::vector<std::string> tree;
  collect(getCommands(), "", tree);
  std::vector<std::string> table;
  for (const CommandText& t : commandTexts()) table.emplace_back(t.path);
  // Comparing ordered lists catches a command without a text, a text without a command and a
  // different order.
  EXPECT_EQ(tree, table);
  EXPECT_EQ(tree.front(), "init");
  EXPECT_EQ(tree.back(), "completion");

  // A group only leads to its subcommands, so it has no action; every other top-level command must
  // have one.
  for (const Command& c : getCommands()) {
    bool group = c.name == "market" || c.name == "agent" || c.name == "config";
    EXPECT_EQ(static_cast<bool>(c.action), !group) << c.name;
  }
}

TEST(Commands, RootCarriesVersionAndDownloadDirectory) {
  Command root = getRootCommand();
  EXPECT_EQ(root.name, "oz");
  EXPECT_EQ(root.usage, "oz - AI Agent 技能管理工具");
  EXPECT_EQ(root.version, "0.1.10-alpha");
  EXPECT_FALSE(root.action);
  // Adding or removing a top-level command means changing this number.
  EXPECT_EQ(root.subcommands.size(), 18u);
  EXPECT_NE(root.description.find("技能安装目录: "), std::string::npos);
}

TEST(Texts, ConfigReferenceAndRootDescription) {
  std::string_view reference = configReferenceText();
  // The size counts bytes, and a Chinese character takes three in UTF-8, so nearly any edit of the
  // text shows up here.
  EXPECT_EQ(reference.size(), 2575u);
  EXPECT_TRUE(reference.starts_with("查看和修改 oz 配置。\n\n配置选项:\n━"));
  EXPECT_TRUE(reference.ends_with("\n  oz config set skills.downloadSkillDir /my/skills"));
  EXPECT_EQ(commandText("config").description, reference);

  EXPECT_EQ(
      getConfigDescription("/h/.nuvolan-ai/.config/skills"),
      "配置文件:\n  配置文件: ~/.oz/settings.json\n  技能安装目录: /h/.nuvolan-ai/.config/skills "
      "(downloadSkillDir)\n  若本地安装了 nuvolan-ai (~/.nuvolan-ai/ 存在)，默认安装到 "
      "~/.nuvolan-ai/.config/skills");
}

}  // namespace
}  // namespace oz::cli
