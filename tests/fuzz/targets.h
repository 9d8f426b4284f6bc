// The readers that take input from other people (SKILL.md, marketplace.json, the clone addresses
// that manifests name) or from files a user or another program may have damaged (settings,
// registry, caches), as fuzz targets. Each target must return normally for every input; a target
// aborts when a property that must hold for every accepted input fails (what is read and written
// back reads back the same, an address split off its ref adds up again).
#pragma once

#include <string_view>
#include <vector>

namespace oz::fuzz {

struct Target {
  const char* name;
  void (*run)(std::string_view input);
  std::vector<const char*> dictionary;  // tokens the mutator likes to insert
};

const std::vector<Target>& targets();

}  // namespace oz::fuzz
