#include "authoring/scaffold.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string_view>

#include "core/files.h"
#include "state/paths.h"

namespace oz::authoring {

using core::Status;

namespace {

// Every file the scaffold writes, relative to the skill directory. These are the paths checked
// before anything is created.
constexpr std::array<std::string_view, 6> kScaffoldFiles = {
    "SKILL.md",         "README.md",    "examples/example-1.md", "templates/template-1.md",
    "scripts/skill.sh", "reference.md",
};

std::string skillMarkdown(const std::string& skillName, const std::string& user) {
  return "---\n"
         "name: " +
         skillName +
         "\n"
         "version: \"1.0.0\"\n"
         "description: \"技能的功能描述，说明何时使用此技能\"\n"
         "author: " +
         user +
         "\n"
         "tags: []\n"
         "license: MIT\n"
         "\n"
         "# 可选字段 (根据需要取消注释):\n"
         "# when_to_use: \"额外使用场景描述\"\n"
         "# argument-hint: \"[参数提示]\"\n"
         "# arguments:\n"
         "#   - param1\n"
         "#   - param2\n"
         "# disable-model-invocation: false\n"
         "# user-invokable: true\n"
         "# allowed-tools:\n"
         "#   - Bash\n"
         "#   - read_file\n"
         "#   - write_file\n"
         "---\n"
         "\n"
         "# " +
         skillName + R"(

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
}

std::string readme(const std::string& skillName) {
  return "# " + skillName + R"(

## 技能简介

详细描述这个技能的功能、用途和使用方法。

## 安装

```bash
oz install )" +
         skillName +
         R"(
```

## 使用

### 基本用法

```
/)" + skillName +
         R"(
```

### 带参数

```
/)" + skillName +
         R"( param1 param2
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
}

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

// The script names the skill by the whole name the author typed, group directories included.
std::string script(const std::string& name) {
  return "#!/bin/bash\n"
         "# " +
         name +
         " 脚本\n"
         "\n"
         "echo \"Running " +
         name +
         " skill...\"\n"
         "\n"
         "# 在这里添加你的脚本逻辑\n"
         "\n"
         "echo \"Done!\"\n";
}

std::string reference(const std::string& skillName) {
  return "# " + skillName + R"( 参考文档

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
}

void printSummary(const std::string& name, const std::string& skillDir) {
  fmt::print("✓ Skill '{}' initialized at {}\n", name, skillDir);
  fmt::print("\n");
  fmt::print("  目录结构:\n");
  fmt::print("    {}/\n", name);
  fmt::print(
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
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? user : "anonymous";
}

}  // namespace

Status initSkill(const std::string& name, const std::string& dir) {
  fmt::print("Initializing skill: {}\n", name);

  const std::string targetDir = state::expandPath(dir);
  auto cwd = core::currentDir();
  if (!cwd) return core::fail(core::wrap("failed to get current directory", cwd.error()));
  const std::string& baseDir = targetDir.empty() ? *cwd : targetDir;
  const std::string skillDir = core::joinPath(baseDir, name);
  const std::string skillName = name.substr(name.find_last_of('/') + 1);

  // "." and ".." would put the scaffold into the base directory or its parent, and an empty last
  // element leaves the skill without a name.
  if (skillName.empty() || skillName == "." || skillName == "..") {
    return core::failf("invalid skill name '{}': it must end with a directory name", name);
  }
  // Anything at a path counts, a dangling link included: writing would go through it.
  for (std::string_view file : kScaffoldFiles) {
    std::string path = core::joinPath(skillDir, file);
    if (core::entryExists(path))
      return core::failf("refusing to overwrite existing file: {}", path);
  }

  if (Status s = core::makeDirs(skillDir, 0755); !s) {
    return core::fail(core::wrap("failed to create skill directory", s.error()));
  }
  const std::string user = currentUser();
  auto write = [&](std::string_view file, std::string_view content, mode_t mode,
                   std::string_view context) -> Status {
    if (Status s = core::writeFile(core::joinPath(skillDir, file), content, mode); !s) {
      return core::fail(core::wrap(context, s.error()));
    }
    return {};
  };

  if (Status s =
          write("SKILL.md", skillMarkdown(skillName, user), 0644, "failed to write SKILL.md");
      !s) {
    return s;
  }
  for (std::string_view sub : {"examples", "templates", "scripts"}) {
    if (Status s = core::makeDirs(core::joinPath(skillDir, sub), 0755); !s) {
      return core::fail(core::wrap(fmt::format("failed to create {} directory", sub), s.error()));
    }
  }
  if (Status s = write("README.md", readme(skillName), 0644, "failed to write README.md"); !s) {
    return s;
  }
  if (Status s = write("examples/example-1.md", kExample, 0644, "failed to write example"); !s) {
    return s;
  }
  if (Status s = write("templates/template-1.md", kTemplate, 0644, "failed to write template");
      !s) {
    return s;
  }
  if (Status s = write("scripts/skill.sh", script(name), 0755, "failed to write script"); !s) {
    return s;
  }
  if (Status s = write("reference.md", reference(skillName), 0644, "failed to write reference.md");
      !s) {
    return s;
  }

  printSummary(name, skillDir);
  return {};
}

}  // namespace oz::authoring
