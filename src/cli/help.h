// The layout of oz's help pages. The parser knows nothing about our texts; it asks a formatter for
// a page, and this one lays out whatever page the command tree hands it, so every command's help
// looks the same: NAME, USAGE, (VERSION), DESCRIPTION, COMMANDS, OPTIONS / GLOBAL OPTIONS.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace oz::cli {

struct HelpEntry {
  std::string names;  // "install", "help, h", "--dir value", "--help, -h"
  std::string text;
};

struct HelpPage {
  std::string fullName;     // "oz market add"
  std::string usage;        // one-line summary shown after the name
  std::string usageLine;    // "oz market add [command options] [arguments...]"
  std::string version;      // root only
  std::string description;  // may span lines; empty leaves the section out
  std::vector<HelpEntry> commands;
  std::vector<HelpEntry> options;
  bool root = false;  // the root calls its options global
};

std::string renderHelp(const HelpPage& page);

// Lets the parser render help through renderHelp: `pageFor` tells which page belongs to a
// command of the parser.
class HelpFormatter : public CLI::FormatterBase {
 public:
  explicit HelpFormatter(std::function<HelpPage(const CLI::App*)> pageFor)
      : pageFor_(std::move(pageFor)) {}
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;

 private:
  std::function<HelpPage(const CLI::App*)> pageFor_;
};

}  // namespace oz::cli
