#include "formats/skill_md.h"

#include <yaml.h>

#include <map>

#include "core/files.h"

namespace oz::formats {

using core::Error;
using core::Result;
using core::Status;

namespace {

// The YAML text of the front matter: the lines between the opening delimiter (the first line) and
// the next line that starts with "---", or all lines after the first when none does.
Result<std::string_view> frontMatterYaml(std::string_view content) {
  if (!content.starts_with("---")) return core::failf("no YAML frontmatter found");
  size_t firstEnd = content.find('\n');
  size_t close = firstEnd == std::string_view::npos ? firstEnd : content.find("\n---", firstEnd);
  size_t end = close == std::string_view::npos ? content.size() : close;
  if (end > kMaxFrontMatterBytes) {
    return core::failf("front matter exceeds {} bytes", kMaxFrontMatterBytes);
  }
  if (firstEnd == std::string_view::npos) return std::string_view();
  size_t begin = firstEnd + 1;
  if (end < begin) return std::string_view();
  return content.substr(begin, end - begin);
}

// What an anchor names. Only single values are ever substituted for an alias; an alias of a
// mapping or sequence is refused, so a document cannot grow by aliasing aliases.
struct Anchor {
  bool scalar = false;
  bool null = false;
  std::string value;
};

// Walks libyaml's events into a SkillMeta. The event parser never builds a tree and never expands
// an alias, so the work is linear in the input; nesting is counted so that it stays bounded too.
class FrontMatterReader {
 public:
  explicit FrontMatterReader(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (!ready_) return;
    // libyaml asserts on a null input pointer, which an empty view may carry.
    const char* data = text.empty() ? "" : text.data();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(data),
                                 text.size());
    // Never guess UTF-16 from the first bytes: the file around the front matter is UTF-8.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~FrontMatterReader() {
    clearEvent();
    if (ready_) yaml_parser_delete(&parser_);
  }
  FrontMatterReader(const FrontMatterReader&) = delete;
  FrontMatterReader& operator=(const FrontMatterReader&) = delete;

  Result<SkillMeta> read() {
    if (!ready_) return core::failf("yaml: out of memory");
    SkillMeta meta;
    if (auto s = next(); !s) return core::fail(s.error());  // stream start
    if (auto s = next(); !s) return core::fail(s.error());
    if (event_.type == YAML_STREAM_END_EVENT) return meta;  // no document at all
    if (auto s = next(); !s) return core::fail(s.error());  // the root node
    switch (event_.type) {
      case YAML_MAPPING_START_EVENT:
        if (auto s = readMapping(meta); !s) return core::fail(s.error());
        break;
      case YAML_SCALAR_EVENT:
        if (!isNull()) return core::fail(errorHere("front matter must be a mapping, not a scalar"));
        break;
      case YAML_ALIAS_EVENT:
        if (auto a = resolveAlias(); !a) return core::fail(a.error());
        return core::fail(errorHere("front matter must be a mapping, not an alias"));
      default:
        return core::fail(errorHere("front matter must be a mapping, not a sequence"));
    }
    // Only the first document counts: whatever follows a "..." end marker is not front matter.
    if (auto s = next(); !s) return core::fail(s.error());
    return meta;
  }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ready_ = false;
  bool haveEvent_ = false;
  int depth_ = 0;
  std::map<std::string, Anchor, std::less<>> anchors_;

  void clearEvent() {
    if (haveEvent_) yaml_event_delete(&event_);
    haveEvent_ = false;
  }

  size_t line() const { return event_.start_mark.line + 1; }

  Error errorAt(size_t line, std::string_view problem) const {
    return core::fmtError("yaml: line {}: {}", line, problem);
  }
  Error errorHere(std::string_view problem) const { return errorAt(line(), problem); }

  Error parserError() const {
    std::string problem =
        parser_.problem ? parser_.problem : "unknown problem parsing YAML content";
    if (parser_.error == YAML_MEMORY_ERROR) problem = "out of memory";
    // A scanner error is found where the scanner gave up (often the next line); the line it was
    // reading when it started the offending token is the one the author has to fix.
    size_t line = parser_.problem_mark.line + 1;
    if (parser_.error == YAML_SCANNER_ERROR && parser_.context != nullptr) {
      line = parser_.context_mark.line + 1;
    }
    return errorAt(line, problem);
  }

  static std::string text(const yaml_char_t* chars) {
    return chars ? std::string(reinterpret_cast<const char*>(chars)) : std::string();
  }

  std::string scalarValue() const {
    return std::string(reinterpret_cast<const char*>(event_.data.scalar.value),
                       event_.data.scalar.length);
  }

  // An explicit null: a plain ~, null, Null, NULL or nothing at all, or a value tagged !!null.
  bool isNull() const {
    const auto& s = event_.data.scalar;
    std::string tag = text(s.tag);
    if (tag == YAML_NULL_TAG) return true;
    if (!tag.empty() || s.style != YAML_PLAIN_SCALAR_STYLE) return false;
    std::string_view v(reinterpret_cast<const char*>(s.value), s.length);
    return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
  }

  Status next() {
    clearEvent();
    if (!yaml_parser_parse(&parser_, &event_)) return core::fail(parserError());
    haveEvent_ = true;
    // Anchors are recorded wherever they are, values of unknown keys included, so that a known
    // field may name a value defined anywhere before it.
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        if (event_.data.scalar.anchor) {
          anchors_[text(event_.data.scalar.anchor)] = Anchor{true, isNull(), scalarValue()};
        }
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const yaml_char_t* anchor = event_.type == YAML_SEQUENCE_START_EVENT
                                        ? event_.data.sequence_start.anchor
                                        : event_.data.mapping_start.anchor;
        if (anchor) anchors_[text(anchor)] = Anchor{};
        if (++depth_ > kMaxYamlDepth) {
          return core::fail(errorHere(fmt::format("nesting deeper than {} levels", kMaxYamlDepth)));
        }
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth_;
        break;
      default:
        break;
    }
    return {};
  }

  // The single value an alias event names.
  Result<Anchor> resolveAlias() const {
    std::string name = text(event_.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end())
      return core::fail(errorHere(fmt::format("undefined alias *{}", name)));
    if (!it->second.scalar) {
      return core::fail(errorHere(fmt::format("alias *{} names a mapping or sequence", name)));
    }
    return it->second;
  }

  // Consumes the rest of the node whose first event is current, looking at nothing inside it.
  Status skipNode() {
    if (event_.type != YAML_SEQUENCE_START_EVENT && event_.type != YAML_MAPPING_START_EVENT) {
      return {};
    }
    int outer = depth_ - 1;
    while (depth_ > outer) {
      if (auto s = next(); !s) return s;
    }
    return {};
  }

  Status readText(std::string& out, std::string_view key) {
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        out = isNull() ? "" : scalarValue();
        return {};
      case YAML_ALIAS_EVENT: {
        auto anchor = resolveAlias();
        if (!anchor) return core::fail(anchor.error());
        out = anchor->null ? "" : anchor->value;
        return {};
      }
      case YAML_MAPPING_START_EVENT:
        return core::fail(errorHere(fmt::format("{} must be a single value, not a mapping", key)));
      default:
        return core::fail(errorHere(fmt::format("{} must be a single value, not a sequence", key)));
    }
  }

  Status readTags(std::vector<std::string>& out) {
    auto notList = [this](std::string_view kind) {
      return core::fail(
          errorHere(fmt::format("tags must be a sequence of single values, not a {}", kind)));
    };
    switch (event_.type) {
      case YAML_SCALAR_EVENT:
        if (isNull()) return {};
        return notList("scalar");
      case YAML_ALIAS_EVENT: {
        auto anchor = resolveAlias();
        if (!anchor) return core::fail(anchor.error());
        if (anchor->null) return {};
        return notList("scalar");
      }
      case YAML_MAPPING_START_EVENT:
        return notList("mapping");
      default:
        break;
    }
    for (;;) {
      if (auto s = next(); !s) return s;
      switch (event_.type) {
        case YAML_SEQUENCE_END_EVENT:
          return {};
        case YAML_SCALAR_EVENT:
          out.push_back(isNull() ? "" : scalarValue());
          break;
        case YAML_ALIAS_EVENT: {
          auto anchor = resolveAlias();
          if (!anchor) return core::fail(anchor.error());
          out.push_back(anchor->null ? "" : anchor->value);
          break;
        }
        default:
          return core::fail(errorHere("tags must hold single values only"));
      }
    }
  }

  Status readMapping(SkillMeta& meta) {
    std::map<std::string, size_t, std::less<>> seen;  // key -> line of its first occurrence
    for (;;) {
      if (auto s = next(); !s) return s;
      std::string key;
      switch (event_.type) {
        case YAML_MAPPING_END_EVENT:
          return {};
        case YAML_SCALAR_EVENT:
          key = scalarValue();
          break;
        case YAML_ALIAS_EVENT: {
          auto anchor = resolveAlias();
          if (!anchor) return core::fail(anchor.error());
          key = anchor->value;
          break;
        }
        default:
          return core::fail(errorHere("mapping keys must be single values"));
      }
      auto [it, inserted] = seen.emplace(key, line());
      if (!inserted) {
        return core::fail(errorHere(
            fmt::format("mapping key \"{}\" already defined at line {}", key, it->second)));
      }
      if (auto s = next(); !s) return s;
      Status s;
      if (key == "name") {
        s = readText(meta.name, key);
      } else if (key == "version") {
        s = readText(meta.version, key);
      } else if (key == "description") {
        s = readText(meta.description, key);
      } else if (key == "author") {
        s = readText(meta.author, key);
      } else if (key == "tags") {
        s = readTags(meta.tags);
      } else if (key == "homepage") {
        s = readText(meta.homepage, key);
      } else if (key == "license") {
        s = readText(meta.license, key);
      } else {
        s = skipNode();
      }
      if (!s) return s;
    }
  }
};

// Reads the head of a SKILL.md: up to its closing delimiter, or until it is plainly too large.
// The body is never needed, and the file may come from anyone's repository.
Result<std::string> readHead(const std::string& path) {
  return core::readFileHead(path, [](std::string_view content) {
    if (content.size() >= 3 && !content.starts_with("---")) return true;
    // A closing delimiter may straddle two reads, so look from the start of the line it is on.
    if (content.find("\n---", 3) != std::string_view::npos) return true;
    // Past the limit with no closing delimiter: the text reader refuses it just as it would the
    // whole file.
    return content.size() > kMaxFrontMatterBytes + 4;
  });
}

// A root skill is named after the directory it is in. "." and ".." name no directory, so the name
// comes from the absolute form of the path, cleaned the same lexical way as the path by which its
// SKILL.md was found (so "link/.." names the directory whose SKILL.md was read).
std::string rootSkillName(const std::string& dir) {
  std::string name = core::baseName(dir);
  if (name != "." && name != "..") return name;
  if (dir.starts_with('/')) return core::baseName(core::cleanPath(dir));
  auto cwd = core::currentDir();
  if (!cwd) return name;
  return core::baseName(core::joinPath(*cwd, dir));
}

}  // namespace

Result<SkillMeta> parseSkillMetaText(std::string_view content) {
  auto yaml = frontMatterYaml(content);
  if (!yaml) return core::fail(yaml.error());
  FrontMatterReader reader(*yaml);
  return reader.read();
}

Result<SkillMeta> parseSkillMeta(const std::string& path) {
  auto head = readHead(path);
  if (!head) return core::fail(head.error());
  return parseSkillMetaText(*head);
}

Result<std::vector<SkillMeta>> findSkills(const std::string& dir, const std::string& confinedTo) {
  auto names = core::readDirNames(dir);
  if (!names) return core::fail(names.error());

  std::vector<SkillMeta> skills;
  for (const auto& name : *names) {
    std::string skillDir = core::joinPath(dir, name);
    if (!core::isDirectoryNoFollow(skillDir)) continue;
    std::string candidate = core::joinPath(skillDir, "SKILL.md");
    if (!core::fileExists(candidate)) continue;
    if (!confinedTo.empty() && !core::isInside(confinedTo, candidate)) continue;
    auto meta = parseSkillMeta(candidate);
    if (!meta) continue;
    meta->name = name;
    meta->Path = skillDir;
    skills.push_back(std::move(*meta));
  }
  return skills;
}

Result<std::vector<SkillMeta>> findSkillsInDir(const std::string& dir) {
  std::string own = core::joinPath(dir, "SKILL.md");
  if (!core::fileExists(own)) return findSkills(dir);
  auto meta = parseSkillMeta(own);
  if (!meta) return std::vector<SkillMeta>{};
  meta->name = rootSkillName(dir);
  meta->Path = dir;
  return std::vector<SkillMeta>{std::move(*meta)};
}

}  // namespace oz::formats
