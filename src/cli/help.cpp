#include "cli/help.h"

#include <algorithm>

#include "core/text.h"

namespace oz::cli {

namespace {

constexpr std::string_view kIndent = "   ";

// Every line of a multi-line text moves right by the section indent, so the relative indentation
// of the description's own bullet lines survives; empty lines stay empty (no trailing blanks).
void appendIndented(std::string& out, std::string_view text) {
  for (const std::string& line : core::split(text, "\n")) {
    if (!line.empty()) {
      out += kIndent;
      out += line;
    }
    out += '\n';
  }
}

void appendEntries(std::string& out, const std::vector<HelpEntry>& entries) {
  size_t width = 0;
  for (const HelpEntry& e : entries) width = std::max(width, e.names.size());
  for (const HelpEntry& e : entries) {
    out += kIndent;
    out += e.names;
    if (!e.text.empty()) {
      out.append(width - e.names.size() + 2, ' ');
      out += e.text;
    }
    out += '\n';
  }
}

}  // namespace

std::string renderHelp(const HelpPage& page) {
  std::string out = "NAME:\n";
  appendIndented(out, page.usage.empty() ? page.fullName : page.fullName + " - " + page.usage);
  out += "\nUSAGE:\n";
  appendIndented(out, page.usageLine);
  if (!page.version.empty()) {
    out += "\nVERSION:\n";
    appendIndented(out, page.version);
  }
  if (!page.description.empty()) {
    out += "\nDESCRIPTION:\n";
    appendIndented(out, page.description);
  }
  if (!page.commands.empty()) {
    out += "\nCOMMANDS:\n";
    appendEntries(out, page.commands);
  }
  if (!page.options.empty()) {
    out += page.root ? "\nGLOBAL OPTIONS:\n" : "\nOPTIONS:\n";
    appendEntries(out, page.options);
  }
  return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
  return renderHelp(pageFor_(app));
}

}  // namespace oz::cli
