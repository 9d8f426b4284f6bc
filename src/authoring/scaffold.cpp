/*
 * Creates the directory of a new skill from text templates held in the program. The kScaffold
 * table ties each relative path to its template, file mode and failure message. initSkill walks
 * that table to refuse if a target exists, then writes SKILL.md, makes the subdirectories and
 * writes the remaining files. Naming advice from formatWarnings is printed but does not stop the
 * work. The first error ends the run, and files written before it are not removed.
 */
#include "authoring/scaffold.h"

#include <fmt/format.h>
#include <sys/types.h>

#include <array>
#include <cstdlib>
#include <span>
#include <string_view>

#include "authoring/validate.h"
#include "core/files.h"
#include "core/output.h"
#include "state/paths.h"

namespace oz::authoring {

using core::Status;

namespace {

// The templates name the skill by {skill}, the last element of the name the author typed, and by
// {name}, that whole name, group directories included; {user} is the author.
constexpr std::string_view kSkillMarkdown = R"(---
name: {skill}
version: "1.0.0"
description: "技能的功能描述，说明何时使用此技能"
author: {user}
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

# {skill}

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

// Goes through fmt::format, so a literal brace added here must be doubled, or it is read as a
// placeholder.
constexpr std::string_view kReadme = R"(# {skill}

## 技能简介

详细描述这个技能的功能、用途和使用方法。

## 安装

```bash
oz install {skill}
```

## 使用

### 基本用法

```
/{skill}
```

### 带参数

```
/{skill} param1 param2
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

constexpr std::string_view kExample = R"(# 示例 1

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

// Must stay unfilled: fmt::format would turn {{variable}} into {variable} and reject the single
// braces of the JSON sample.
constexpr std::string_view kTemplate = R"(# 模板 1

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

// Uses {name}, not {skill}, so for a skill created as team/lint the script prints "Running
// team/lint skill...".
constexpr std::string_view kScript = R"(#!/bin/bash
# {name} 脚本

echo "Running {name} skill..."

# 在这里添加你的脚本逻辑

echo "Done!"
)";

constexpr std::string_view kReference = R"(# {skill} 参考文档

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

struct ScaffoldFile {
  std::string_view path;     // relative to the skill directory
  std::string_view content;  // a template when `filled`, else written as it stands
  bool filled;
  mode_t mode;
  std::string_view failure;  // what a failed write is reported as
};

// Every file the scaffold writes, in the order it writes them; all of them are checked before
// anything is created. SKILL.md comes first: it alone makes the directory a skill.
constexpr std::array<ScaffoldFile, 6> kScaffold = {{
    {"SKILL.md", kSkillMarkdown, true, 0644, "failed to write SKILL.md"},
    {"README.md", kReadme, true, 0644, "failed to write README.md"},
    {"examples/example-1.md", kExample, false, 0644, "failed to write example"},
    {"templates/template-1.md", kTemplate, false, 0644, "failed to write template"},
    {"scripts/skill.sh", kScript, true, 0755, "failed to write script"},
    {"reference.md", kReference, true, 0644, "failed to write reference.md"},
}};

// The tree is typed out by hand, not built from kScaffold, so a change to the files in that table
// must be repeated here.
void printSummary(const std::string& name, const std::string& skillDir) {
  core::print("✓ Skill '{}' initialized at {}\n", name, skillDir);
  core::print("\n");
  core::print("  目录结构:\n");
  core::print("    {}/\n", name);
  core::print(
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
      "  编辑 SKILL.md 自定义你的技能\n");
}

std::string currentUser() {
  // USER may be unset or empty. The null test has to come first, because the second test reads the
  // first character.
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? user : "anonymous";
}

}  // namespace

// For the name team/lint and the base directory /srv, the files go to /srv/team/lint, {skill}
// becomes lint and {name} stays team/lint. The name and existing files are checked before the
// first makeDirs, so a refusal leaves no directory behind.
Status initSkill(const std::string& name, const std::string& dir) {
  core::print("Initializing skill: {}\n", name);

  const std::string targetDir = state::expandPath(dir);
  auto cwd = core::currentDir();
  if (!cwd) return core::fail(core::wrap("failed to get current directory", cwd.error()));
  const std::string& baseDir = targetDir.empty() ? *cwd : targetDir;
  const std::string skillDir = core::joinPath(baseDir, name);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // For "team/" the result is 5, the end of the string, so skillName is empty and is refused
  // below.
  const std::string skillName = name.substr(name.find_last_of('/') + 1);

  // "." and ".." would put the scaffold into the base directory or its parent, and an empty last
  // element leaves the skill without a name.
  if (skillName.empty() || skillName == "." || skillName == "..") {
    return core::failf("invalid skill name '{}': it must end with a directory name", name);
  }
  // Anything at a path counts, a dangling link included: writing would go through it.
  for (const ScaffoldFile& file : kScaffold) {
    std::string path = core::joinPath(skillDir, file.path);
    if (core::entryExists(path)) {
      return core::failf("refusing to overwrite existing file: {}", path);
    }
  }

  // The empty directory name and description switch off the other two warnings, leaving only the
  // spelling rule. A name such as My_Skill is reported here and still created.
  for (const std::string& warning : formatWarnings(skillName, "", "")) {
    core::print("  ⚠ {}\n", warning);
  }

  if (Status s = core::makeDirs(skillDir, 0755); !s) {
    return core::fail(core::wrap("failed to create skill directory", s.error()));
  }
  const std::string user = currentUser();
  auto write = [&](const ScaffoldFile& file) -> Status {
    // fmt::runtime is needed because the template is picked from the table at run time. A misspelt
    // placeholder therefore passes the build and throws fmt::format_error here.
    const std::string content =
        file.filled ? fmt::format(fmt::runtime(file.content), fmt::arg("skill", skillName),
                                  fmt::arg("name", name), fmt::arg("user", user))
                    : std::string(file.content);
    if (Status s = core::writeFile(core::joinPath(skillDir, file.path), content, file.mode); !s) {
      return core::fail(core::wrap(file.failure, s.error()));
    }
    return {};
  };

  // This entry is skipped by the last loop, so SKILL.md must stay first in kScaffold.
  if (Status s = write(kScaffold.front()); !s) return s;
  for (const ScaffoldFile& file : kScaffold) {
    // A top-level file gives "." and needs no further directory; "examples/example-1.md" gives
    // "examples", which must exist before the file is written.
    const std::string sub = core::dirName(file.path);
    if (sub == ".") continue;
    if (Status s = core::makeDirs(core::joinPath(skillDir, sub), 0755); !s) {
      return core::fail(core::wrap(fmt::format("failed to create {} directory", sub), s.error()));
    }
  }
  for (const ScaffoldFile& file : std::span(kScaffold).subspan(1)) {
    if (Status s = write(file); !s) return s;
  }

  printSummary(name, skillDir);
  return {};
}

}  // namespace oz::authoring
