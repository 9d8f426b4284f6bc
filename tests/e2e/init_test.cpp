// oz init: the scaffold of a new skill, byte for byte, with its permissions and its summary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace oz::test {
namespace {

// The bytes expected for `oz init pdf`. The raw string opens right after the parenthesis and
// closes after a line break, so the file has no blank first line and ends in exactly one newline.
// The nested test derives its own text from this one by changing the author line.
const std::string kSkillMd = R"(---
name: pdf
version: "1.0.0"
description: "技能的功能描述，说明何时使用此技能"
author: tester
tags: []
license: MIT

# 可选字段 (根据需要取消注释):
# when_to_use: "额外使用场景描述"
# argument-hint: "[参数提示]"
# arguments:
#   - param1
#   - param2
# disable-model-invocation: false
# user-invokable: true
# allowed-tools:
#   - Bash
#   - read_file
#   - write_file
---

# pdf

## 概述

描述这个技能的功能和用途。

## 何时使用

- 使用场景 1
- 使用场景 2

## 使用方法

描述如何使用这个技能。

## 可选目录

根据需要创建以下目录:

- `examples/` - 示例文件目录
- `templates/` - 模板文件目录
- `scripts/` - 脚本文件目录

## 可选文件

- `README.md` - 详细使用说明
- `reference.md` - 参考文档

## 示例

### 示例 1

描述示例 1 的用途和用法。

```bash
# 示例命令
echo "Hello World"
```

## 注意事项

- 注意事项 1
- 注意事项 2
)";

const std::string kReadme = R"(# pdf

## 技能简介

详细描述这个技能的功能、用途和使用方法。

## 安装

```bash
oz install pdf
```

## 使用

### 基本用法

```
/pdf
```

### 带参数

```
/pdf param1 param2
```

## 示例

### 示例 1

[描述示例 1]

### 示例 2

[描述示例 2]

## 脚本

如果技能包含脚本，请查看 `scripts/` 目录。

## 参考

- 参考文档: `reference.md`
)";

// Its byte count is also checked on its own in the first test, so an edit here must change that
// number too.
const std::string kExample = R"(# 示例 1

描述这个示例的用途。

## 输入

描述输入要求。

## 输出

描述预期输出。

## 代码

```bash
# 示例代码
```
)";

const std::string kTemplate = R"(# 模板 1

这是一个模板文件，Claude 可以填充此模板。

## 模板变量

| 变量 | 描述 | 示例 |
|------|------|------|
| {{variable}} | 变量描述 | 示例值 |

## 模板内容

```json
{
  "field": "{{variable}}"
}
```
)";

// The skill name occurs twice, in the comment and in the echo line; the nested test replaces both.
const std::string kScript = R"(#!/bin/bash
# pdf 脚本

echo "Running pdf skill..."

# 在这里添加你的脚本逻辑

echo "Done!"
)";

const std::string kReference = R"(# pdf 参考文档

## 详细说明

技能的详细技术说明。

## API 参考

### 函数 1

描述函数 1 的用途和参数。

### 函数 2

描述函数 2 的用途和参数。

## 最佳实践

- 最佳实践 1
- 最佳实践 2

## 故障排除

### 问题 1

解决方案...

### 问题 2

解决方案...
)";

// Builds the whole expected output, with `name` in the first line, the ✓ line and the root of the
// tree. `skillDir` is the path as the command prints it, which may be relative: for `--dir out` it
// is `out/group/pdf`, not the absolute folder.
std::string summary(const std::string& name, const std::string& skillDir) {
  return "Initializing skill: " + name + "\n✓ Skill '" + name + "' initialized at " + skillDir +
         "\n\n  目录结构:\n    " + name +
         "/\n"
         "    ├── SKILL.md         # 必需 - 技能定义 (含完整 frontmatter)\n"
         "    ├── README.md        # 可选 - 使用说明\n"
         "    ├── reference.md     # 可选 - 参考文档\n"
         "    ├── examples/        # 可选 - 示例目录\n"
         "    │   └── example-1.md\n"
         "    ├── templates/       # 可选 - 模板目录\n"
         "    │   └── template-1.md\n"
         "    └── scripts/         # 可选 - 脚本目录\n"
         "        └── skill.sh\n"
         "\n"
         "  SKILL.md 必填字段:\n"
         "    - name: 技能名称\n"
         "    - version: 版本号\n"
         "    - description: 技能描述\n"
         "\n"
         "  SKILL.md 可选字段 (已包含在模板中):\n"
         "    - author, tags, license\n"
         "    - when_to_use, argument-hint, arguments\n"
         "    - disable-model-invocation, user-invokable, allowed-tools\n"
         "\n"
         "  编辑 SKILL.md 自定义你的技能\n";
}

// The mask 07777 drops the file type bits that `st_mode` also holds and keeps permissions, setuid,
// setgid and sticky. When `stat` fails the expectation is recorded and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// POSIX `umask` can be read only by setting it, so it is set to 0 and put back at once. Between
// the two calls the whole process runs without a mask, so no other thread may create files then.
mode_t processUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class InitTest : public ::testing::Test {
 protected:
  Sandbox sb;
};

TEST_F(InitTest, WritesEveryFileByteForByteWithItsPermissions) {
  RunResult r = sb.oz({"init", "pdf"}, sb.work);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string dir = sb.work + "/pdf";
  EXPECT_EQ(r.out, summary("pdf", dir));

  const std::pair<std::string, std::string> files[] = {
      {"SKILL.md", kSkillMd},
      {"README.md", kReadme},
      {"examples/example-1.md", kExample},
      {"templates/template-1.md", kTemplate},
      {"scripts/skill.sh", kScript},
      {"reference.md", kReference},
  };
  for (const auto& [file, content] : files) EXPECT_EQ(readText(dir + "/" + file), content) << file;
  // Comparing file with constant would still pass if both changed together; the fixed sizes catch
  // that.
  EXPECT_EQ(kExample.size(), 150u);
  EXPECT_EQ(kTemplate.size(), 245u);

  const mode_t mask = processUmask();
  for (const std::string file : {"SKILL.md", "README.md", "examples/example-1.md",
                                 "templates/template-1.md", "reference.md"}) {
    // A child process inherits the umask, so the expected bits depend on it: with 022 a file gets
    // 0644, with 077 it gets 0600.
    EXPECT_EQ(modeOf(dir + "/" + file), 0644 & ~mask) << file;
  }
  EXPECT_EQ(modeOf(dir + "/scripts/skill.sh"), 0755 & ~mask);
  for (const std::string sub : {"", "/examples", "/templates", "/scripts"}) {
    EXPECT_EQ(modeOf(dir + sub), 0755 & ~mask) << sub;
  }

  // The untouched scaffold must already pass the tool's own validation.
  RunResult valid = sb.oz({"validate", "pdf"}, sb.work);
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
}

// With `USER` unset the author falls back to `anonymous`. SKILL.md and README.md use just the last
// part of the name, `pdf`, while the script and the summary use the full `group/pdf`.
TEST_F(InitTest, NestedNameBelowARelativeDirWithoutUser) {
  sb.unsetEnv("USER");
  RunResult r = sb.oz({"init", "group/pdf", "--dir", "out"}, sb.work);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, summary("group/pdf", "out/group/pdf"));

  const std::string dir = sb.work + "/out/group/pdf";
  std::string skillMd = kSkillMd;
  // 14 is the length of `author: tester`. Should the text be missing, `find` gives npos and
  // `replace` throws, which fails the test.
  skillMd.replace(skillMd.find("author: tester"), 14, "author: anonymous");
  EXPECT_EQ(readText(dir + "/SKILL.md"), skillMd);
  EXPECT_EQ(readText(dir + "/README.md"), kReadme);
  std::string script = kScript;
  script.replace(script.find("# pdf"), 5, "# group/pdf");
  script.replace(script.find("Running pdf"), 11, "Running group/pdf");
  EXPECT_EQ(readText(dir + "/scripts/skill.sh"), script);
}

TEST_F(InitTest, ANameOtherAgentsMayRefuseIsWarnedAboutAndStillScaffolded) {
  RunResult r = sb.oz({"init", "group/My_Skill"}, sb.work);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string summaryLines = summary("group/My_Skill", sb.work + "/group/My_Skill");
  const std::string first = "Initializing skill: group/My_Skill\n";
  // The warning comes between the first line and the rest, so the first line is cut from the
  // summary and put in front by hand. Only the last part of the name, `My_Skill`, is judged.
  EXPECT_EQ(r.out, first +
                       "  ⚠ name My_Skill is not 1-64 lower-case letters, digits and hyphens (no "
                       "hyphen first, last or twice in a row)\n" +
                       summaryLines.substr(first.size()));
  EXPECT_TRUE(exists(sb.work + "/group/My_Skill/SKILL.md"));
}

TEST_F(InitTest, RunningAgainKeepsTheAuthorsEdits) {
  ASSERT_EQ(sb.oz({"init", "pdf"}, sb.work).exitCode, 0);
  writeText(sb.work + "/pdf/SKILL.md", "edited");
  RunResult again = sb.oz({"init", "pdf"}, sb.work);
  EXPECT_EQ(again.exitCode, 1);
  // The second run stops after its first line, with no ✓ line, because SKILL.md is already there.
  EXPECT_EQ(again.out, "Initializing skill: pdf\n");
  EXPECT_EQ(again.err,
            "Error: refusing to overwrite existing file: " + sb.work + "/pdf/SKILL.md\n");
  EXPECT_EQ(readText(sb.work + "/pdf/SKILL.md"), "edited");
}

}  // namespace
}  // namespace oz::test
