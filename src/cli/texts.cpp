/*
 * Keeps the command and flag texts in two constexpr tables and hands out views of them. The tables
 * are tied together by the path string: a flag row names its owner with the same path that the
 * command row carries, so a renamed command needs its flag rows changed too. commandText looks up
 * one row and ends the process on a miss, while the two span functions expose whole tables for the
 * caller to walk. Rows refer to string literals and stay valid for the life of the program; only
 * getConfigDescription builds a new string, because it depends on a directory known at run time.
 */
#include "cli/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace oz::cli {

namespace {

// Shown as the long help of `config`; it ends without a line break like every description.
constexpr std::string_view kConfigReference = R"text(查看和修改 oz 配置。

配置选项:
━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

[skills] - 技能安装设置

  downloadSkillDir (默认: 若存在 ~/.nuvolan-ai/ 则为 ~/.nuvolan-ai/.config/skills，否则 ~/.oz/skills)
    → oz install 下载安装技能的目录
    → 若本地安装了 nuvolan-ai，自动使用 ~/.nuvolan-ai/.config/skills
    → 示例: oz config set skills.downloadSkillDir /path/to/skills

  marketplaceDir (默认: .skills-market)
    → 远程仓库中 marketplace.json 所在的目录
    → 示例: oz config set skills.marketplaceDir .market

━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

[paths] - 存储目录

  cacheDir (默认: ~/.oz/cache)
    → 缓存目录，用于存储临时数据
    → 示例: oz config set paths.cacheDir /tmp/oz-cache

  tempDir (默认: ~/.oz/tmp)
    → 临时操作目录
    → 示例: oz config set paths.tempDir /tmp/oz-tmp

━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

[network] - 网络设置

  timeout (默认: 30)
    → 网络请求超时时间（秒）
    → 示例: oz config set network.timeout 60

  retry (默认: 3)
    → 网络失败重试次数
    → 示例: oz config set network.retry 5

━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

[autoUpdate] - 自动更新设置

  enabled (默认: true)
    → 启用自动更新技能
    → 示例: oz config set autoUpdate.enabled false

  interval (默认: daily)
    → 更新检查频率 (daily, weekly 等)
    → 示例: oz config set autoUpdate.interval weekly

━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━

使用示例:
  oz config list                    # 显示所有当前配置
  oz config get skills.downloadSkillDir
  oz config set skills.downloadSkillDir /my/skills)text";

// The path is the lookup key and must be unique, since commandText returns the first match and a
// second row with the same path could not be reached through it. Subcommands carry their full path
// with one space, as in "market add", and follow their group's row. Adjacent literals are joined
// without a separator, so the spaces and \n at the breaks are part of the text and have to survive
// rewrapping. The install row contains literal braces such as {url/ref}; pass a description to fmt
// as an argument, not as the format string, or they would be read as replacement fields.
constexpr std::array kCommands = std::to_array<CommandText>({
    {"init", "在当前目录创建新技能",
     "在当前目录创建包含 SKILL.md 的新技能脚手架\n  - 默认在当前目录创建技能目录\n  - 使用 --dir "
     "指定目标目录（如: oz init my-skill --dir /path/to/dir）"},
    {"publish", "发布技能到远程仓库（市场）",
     "将本地技能复制到远程 Git 仓库并更新 marketplace.json\n  - 支持 Gerrit（端口 29418）和标准 "
     "Git 仓库\n  - 自动检测远程分支（main/master）\n  - 默认从当前目录查找技能\n  - 使用 --dir "
     "指定技能目录"},
    {"install", "从远程仓库或市场安装技能",
     "从远程仓库或已配置的市场安装技能\n  - 支持三种安装方式:\n    1. 技能名称 "
     "(从已配置的市场安装)\n    2. skill@marketplace 格式 (从指定市场安装)\n    3. 仓库地址 "
     "(从远程仓库安装)\n  - 支持的 marketplace 格式: .skills-market/, .claude-plugin/, 根目录\n  - "
     "支持的 source 格式: 字符串(\"./\"), 对象({url/ref}), Anthropic({github:{repo/ref}})"},
    {"update", "更新已安装的技能到最新版本",
     "检查并更新已安装的技能到最新版本\n  - 如果没有可用更新，则跳过该技能\n  - 除非使用 "
     "--force，否则跳过已固定的技能"},
    {"outdated", "检查已安装的技能是否有新版本",
     "与 update 相同的检查，但不安装也不修改注册表\n  - 不指定名称时检查所有技能\n  - "
     "检查失败时退出状态为 1；使用 --exit-code 时，有可更新的技能则退出状态为 2\n\n示例:\n"
     "  oz outdated\n  oz outdated my-skill --exit-code"},
    {"search", "在配置的市场中搜索技能",
     "在所有启用的市场中按名称或描述搜索技能\n  - 使用 'market add <repo>' 添加市场"},
    {"list", "列出所有已安装的技能",
     "显示已安装到 downloadSkillDir（默认: ~/.oz/skills）的所有技能"},
    {"uninstall", "卸载技能", "从 downloadSkillDir 和注册表中移除技能"},
    {"pin", "固定技能到指定版本",
     "防止技能自动更新。使用 '--unpin' 解除固定。\n\n示例:\n  oz pin my-skill v1.2.0     # "
     "固定到指定版本\n  oz pin my-skill             # 固定到最新版本\n  oz pin my-skill --unpin    "
     " # 解除固定"},
    {"doctor", "诊断技能系统状态",
     "运行诊断检查：\n  - 配置文件有效性\n  - 注册表状态\n  - 技能安装目录是否存在\n  - Git "
     "是否安装"},
    {"market", "管理技能市场",
     "添加、列出、启用/禁用或移除技能市场仓库\n  - 市场是包含技能和 marketplace.json 的 Git 仓库"},
    {"market add", "添加市场仓库",
     "将 Git 仓库添加为技能市场\n  - 仓库必须在 .skills-market/ 或根目录包含 "
     "marketplace.json\n\n示例:\n"
     "  oz market add https://github.com/user/skills-repo\n"
     "  oz market add ssh://user@gerrit.example.com:29418/project/skills"},
    {"market list", "列出已配置的市场", "显示所有已配置的市场及其启用状态"},
    {"market enable", "启用市场", "启用一个已禁用的市场\n\n示例:\n  oz market enable skills-repo"},
    {"market disable", "禁用市场",
     "禁用一个市场（禁用后搜索和安装将跳过该市场）\n\n示例:\n  oz market disable skills-repo"},
    {"market remove", "移除市场", ""},
    {"market update", "刷新市场索引",
     "立即从仓库重新加载市场的 marketplace.json（不使用缓存）\n  - "
     "不指定名称时刷新所有启用的市场\n\n"
     "示例:\n  oz market update\n  oz market update skills-repo"},
    {"agent", "把已安装的技能部署到各个编程 Agent",
     "列出、启用或停用 Agent\n  - 技能仍只安装在 downloadSkillDir 一处\n  - 每个启用的 Agent "
     "在自己的技能目录中得到每个技能的链接或副本\n  - 安装、更新和卸载时自动跟随"},
    {"agent list", "列出已知和已配置的 Agent",
     "显示每个 Agent 的技能目录、是否检测到、是否启用及部署方式、已部署的技能数"},
    {"agent enable", "启用 Agent 并立即部署所有已安装的技能",
     "把 Agent 记入配置并部署所有已安装的技能\n  - 使用 --dir 添加未知的 Agent 或改变已知 Agent "
     "的目录\n  - 使用 --copy 或 --link 选择部署方式\n\n示例:\n  oz agent enable claude\n"
     "  oz agent enable cursor --link\n  oz agent enable my-agent --dir ~/.my-agent/skills"},
    {"agent disable", "停用 Agent 并移除 oz 部署的技能",
     "移除 oz 在该 Agent 目录中部署的技能（不再属于 oz 的内容保留并提示），并从配置中删除该 "
     "Agent\n\n示例:\n  oz agent disable claude"},
    {"lock", "把已安装的技能写入锁文件",
     "把每个已安装技能的来源、完整 commit 和内容摘要写入锁文件（默认: ./oz.lock.json）\n  - "
     "同一组技能总是得到相同的字节\n  - 用 'oz install --lock FILE' 在另一台机器上还原\n\n示例:\n"
     "  oz lock\n  oz lock --output team.lock.json"},
    {"verify", "检查已安装技能的内容是否被修改",
     "重新计算已安装技能的内容摘要并与安装时记录的比较\n  - 不指定名称时检查所有技能\n\n示例:\n"
     "  oz verify\n  oz verify my-skill"},
    {"validate", "验证技能的 SKILL.md",
     "检查技能的 SKILL.md 中是否有有效的元数据（name, version, description）\n  - "
     "默认验证当前目录的技能\n  - 指定路径验证其他目录\n\n示例:\n  oz validate ./my-skill          "
     " # 验证本地技能\n  oz validate <repo-url> --skill <skill-name>  # 验证远程仓库中的技能"},
    {"config", "管理配置文件", kConfigReference},
    {"config get", "获取配置值",
     "获取指定配置值。使用 'config list' 查看所有配置。\n  示例: skills.downloadSkillDir, "
     "paths.cacheDir, network.timeout\n\n示例:\n  oz config get skills.downloadSkillDir\n  oz "
     "config get paths.cacheDir"},
    {"config set", "设置配置值",
     "设置配置值。需要 key 和 value。\n  格式: section.key value\n\n示例:\n  oz config set "
     "skills.downloadSkillDir /my/skills\n  oz config set autoUpdate.enabled false"},
    {"config list", "列出所有配置及当前值", "显示所有配置选项及其当前值"},
    {"config reset", "重置为默认配置", "将所有配置重置为默认值（保留市场配置）"},
    {"completion", "输出 shell 补全脚本",
     "输出 bash、zsh 或 fish 的补全脚本（命令、子命令、选项、技能和市场名称）\n\n启用:\n"
     "  bash: 在 ~/.bashrc 中加入 source <(oz completion bash)\n"
     "  zsh:  在 ~/.zshrc 的 compinit 之后加入 source <(oz completion zsh)\n"
     "  fish: oz completion fish > ~/.config/fish/completions/oz.fish"},
});

// A flag is identified by command and name together: "dir" appears for init, publish and agent
// enable with a different meaning in each, and "json" for several commands. The last member is
// true for a switch such as "force" and false for a flag that takes a value, such as "jobs".
// Defaults quoted in the usage are plain prose that sets nothing, so changing a default means
// editing its text as well; the 8 for "jobs" is written in both the update and the outdated row.
// Rows of one command stand together, but the groups do not follow the order of kCommands.
constexpr std::array kFlags = std::to_array<FlagText>({
    {"init", "dir", "目标目录（可以是绝对路径或相对路径）", false},
    {"publish", "dir", "技能所在目录（默认: 当前目录）", false},
    {"publish", "source", "技能来源仓库地址（默认: 自动从 skill 目录的 git remote 获取）", false},
    {"publish", "ref", "技能来源分支/tag（默认: 自动从 skill 目录的 git 获取）", false},
    {"publish", "marketplace-dir",
     "远程仓库中 marketplace.json 所在目录（默认: config marketplaceDir = .skills-market）", false},
    {"market add", "name", "市场名称（默认: 取源地址的最后一段）", false},
    {"install", "skill", "技能名称（从市场安装时使用）", false},
    {"install", "target",
     "目标目录（默认: 若存在 ~/.nuvolan-ai/ 则为 ~/.nuvolan-ai/.config/skills，否则 ~/.oz/skills）",
     false},
    {"install", "version", "版本/tag（默认: 最新版本）", false},
    {"install", "lock", "按锁文件还原技能（锁定的 commit 与内容）", false},
    {"install", "force", "与 --lock 一起使用：覆盖有本地修改的技能", true},
    {"update", "force", "强制更新已固定的技能", true},
    {"update", "auto", "仅在到期时更新（autoUpdate.enabled 与 autoUpdate.interval）", true},
    {"update", "dry-run", "只检查更新，不安装（同 oz outdated）", true},
    {"update", "exit-code", "与 --dry-run 一起使用：有可更新的技能时退出状态为 2", true},
    {"update", "json", "与 --dry-run 一起使用：以 JSON 输出结果", true},
    {"update", "jobs", "同时检查的技能数（默认: 8）", false},
    {"outdated", "exit-code", "有可更新的技能时退出状态为 2", true},
    {"outdated", "json", "以 JSON 输出结果", true},
    {"outdated", "jobs", "同时检查的技能数（默认: 8）", false},
    {"verify", "json", "以 JSON 输出结果", true},
    {"list", "json", "以 JSON 输出结果", true},
    {"market list", "json", "以 JSON 输出结果", true},
    {"agent list", "json", "以 JSON 输出结果", true},
    {"agent enable", "dir", "Agent 的技能目录（未知 Agent 必填）", false},
    {"agent enable", "copy", "复制技能目录", true},
    {"agent enable", "link", "创建指向已安装目录的符号链接", true},
    {"lock", "output", "锁文件路径（默认: oz.lock.json）", false},
    {"search", "tag", "按标签筛选（可选）", false},
    {"search", "marketplace", "只在指定市场中搜索（默认: 所有市场）", false},
    {"search", "json", "以 JSON 输出结果", true},
    {"pin", "unpin", "解除技能固定，允许更新", true},
    {"validate", "skill", "从远程仓库验证指定技能（需要与 repo-url 参数配合使用）", false},

});

}  // namespace

// The span points into the static table, so callers may keep it, and its length follows the number
// of rows without a separate count to maintain.
std::span<const CommandText> commandTexts() {
  return kCommands;
}

// The path is compared byte for byte with each row in turn: "market add" is found, while "add"
// alone or a doubled space is not. The returned reference points into the table and does not
// depend on the lifetime of `path`.
const CommandText& commandText(std::string_view path) {
  auto it = std::ranges::find(kCommands, path, &CommandText::path);
  // This test has to come before the dereference below. Since abort does not return, the last line
  // is reached only with a real row.
  if (it == kCommands.end()) {
    fmt::print(stderr, "oz: no texts for command '{}'\n", path);
    std::abort();
  }
  return *it;
}

// The span covers the rows of every command, so a caller that wants the flags of one command
// selects them by the `command` member. A command without flags, such as "doctor", simply has no
// row.
std::span<const FlagText> flagTexts() {
  return kFlags;
}

// Returns an owning string because the directory is inserted at run time: "/srv/skills" yields a
// line ending in "/srv/skills (downloadSkillDir)". The argument is printed as given, without
// checking that it exists or expanding "~".
std::string getConfigDescription(std::string_view defaultDownloadSkillDir) {
  // The literal is a format string, unlike the table rows, so a brace meant to be shown here would
  // have to be doubled.
  return fmt::format(
      "配置文件:\n  配置文件: ~/.oz/settings.json\n  技能安装目录: {} (downloadSkillDir)\n"
      "  若本地安装了 nuvolan-ai (~/.nuvolan-ai/ 存在)，默认安装到 ~/.nuvolan-ai/.config/skills",
      defaultDownloadSkillDir);
}

// This is the same text that the "config" row uses as its description, so an edit to the constant
// changes both.
std::string_view configReferenceText() {
  return kConfigReference;
}

}  // namespace oz::cli
