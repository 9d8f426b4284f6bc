#include "cli/parser.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "cli/help.h"
#include "cli/suggest.h"
#include "core/text.h"

namespace oz::cli {

using core::Status;

namespace {

constexpr std::string_view kHelpUsage = "show the commands, or the help of one command";

// One command of the tree as the parser sees it, with the storage CLI11 fills in.
struct Node {
  const Command* command = nullptr;  // null: the help subcommand of `parent`
  Node* parent = nullptr;
  std::string fullName;  // "oz market add"
  CLI::App* app = nullptr;
  std::vector<Node*> children;  // in definition order, the help subcommand last
  Invocation invocation;

  bool isHelp() const { return command == nullptr; }
  bool isGroup() const { return command != nullptr && !command->action; }
};

class Parser {
 public:
  explicit Parser(const Command& root) : app_(std::string(root.description), root.name) {
    // Inherited by every subcommand made afterwards, so these come first.
    app_.formatter(
        std::make_shared<HelpFormatter>([this](const CLI::App* app) { return page(node(app)); }));
    app_.set_help_flag("-h,--help", "show help");
    app_.require_subcommand(0, 1);
    if (!root.version.empty()) {
      app_.set_version_flag("-v,--version", fmt::format("{} version {}", root.name, root.version),
                            "print the version");
    }
    root_ = &nodes_.emplace_back();
    root_->command = &root;
    root_->fullName = root.name;
    root_->app = &app_;
    bind(*root_);
  }

  CLI::App& app() { return app_; }

  bool hasStringFlag(std::string_view name) const { return stringFlags_.contains(name); }

  // The command the parse went down to (the root when it chose none).
  Node& chosen() {
    Node* n = root_;
    for (auto subs = n->app->get_subcommands(); !subs.empty(); subs = n->app->get_subcommands()) {
      n = &node(subs.front());
    }
    return *n;
  }

  template <class F>
  void forEachNode(F&& f) {
    for (Node& n : nodes_) f(n);
  }

  std::string help(const Node& n) {
    return n.app->get_formatter()->make_help(n.app, n.fullName, CLI::AppFormatMode::Normal);
  }

 private:
  Node& node(const CLI::App* app) { return *byApp_.at(app); }

  void bind(Node& n) {
    CLI::App& app = *n.app;
    // Every command takes any number of positional arguments: a leaf reads the ones it names
    // and ignores the rest; for a group they can only be unknown command names.
    app.add_option("args", n.invocation.args);
    if (n.command != nullptr) {
      for (const Flag& flag : n.command->flags) {
        std::string name = "--" + flag.name;
        CLI::Option* option =
            flag.boolean ? app.add_flag(name, n.invocation.booleans[flag.name], flag.usage)
                         : app.add_option(name, n.invocation.strings[flag.name], flag.usage);
        if (!flag.boolean) stringFlags_.insert(flag.name);
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      }
    }
    byApp_[&app] = &n;
    if (n.command == nullptr || n.command->subcommands.empty()) return;

    for (const Command& sub : n.command->subcommands) {
      Node& child = nodes_.emplace_back();
      child.command = &sub;
      child.parent = &n;
      child.fullName = n.fullName + " " + sub.name;
      child.app = app.add_subcommand(sub.name, sub.usage);
      n.children.push_back(&child);
      bind(child);
    }
    Node& help = nodes_.emplace_back();
    help.parent = &n;
    help.fullName = n.fullName + " help";
    help.app = app.add_subcommand("help", std::string(kHelpUsage));
    help.app->alias("h");
    n.children.push_back(&help);
    bind(help);
  }

  HelpPage page(const Node& n) const {
    HelpPage page;
    page.fullName = n.fullName;
    if (n.isHelp()) {
      page.usage = kHelpUsage;
      page.usageLine = n.fullName + " [command]";
    } else {
      const Command& c = *n.command;
      page.usage = c.usage;
      page.description = c.description;
      page.version = c.version;
      page.root = n.parent == nullptr;
      if (page.root) {
        page.usageLine = n.fullName + " [global options] command [command options] [arguments...]";
      } else if (n.isGroup()) {
        page.usageLine = n.fullName + " command [command options] [arguments...]";
      } else {
        page.usageLine = n.fullName + " [command options] [arguments...]";
      }
      for (const Node* child : n.children) {
        if (!child->isHelp() && child->command->hidden) continue;
        if (child->isHelp()) {
          page.commands.push_back({"help, h", std::string(kHelpUsage)});
        } else {
          page.commands.push_back({child->command->name, child->command->usage});
        }
      }
      for (const Flag& flag : c.flags) {
        page.options.push_back({"--" + flag.name + (flag.boolean ? "" : " value"), flag.usage});
      }
    }
    page.options.push_back({"--help, -h", "show help"});
    if (!page.version.empty()) page.options.push_back({"--version, -v", "print the version"});
    return page;
  }

  CLI::App app_;
  std::deque<Node> nodes_;  // stable addresses: CLI11 writes into them
  std::map<const CLI::App*, Node*> byApp_;
  std::set<std::string, std::less<>> stringFlags_;
  Node* root_ = nullptr;
};

core::Error usageError(const Node& where, std::string message) {
  // The message may hold a hint on a line of its own; the words the user typed are cleaned in it.
  return core::fmtError("{}\nRun '{} --help' for usage.", core::Lines{message}, where.fullName);
}

// The names a group's help lists, in its order.
std::vector<std::string> commandNames(const Node& group) {
  std::vector<std::string> names;
  for (const Node* child : group.children) {
    if (child->isHelp()) {
      names.push_back("help");
    } else if (!child->command->hidden) {
      names.push_back(child->command->name);
    }
  }
  return names;
}

// The flags a command's help lists, in its order, without their dashes.
std::vector<std::string> flagNames(const Node& n) {
  std::vector<std::string> names;
  if (n.command != nullptr) {
    for (const Flag& flag : n.command->flags) names.push_back(flag.name);
  }
  names.push_back("help");
  if (n.parent == nullptr && n.command != nullptr && !n.command->version.empty()) {
    names.push_back("version");
  }
  return names;
}

core::Error unknownCommand(const Node& where, std::string_view name) {
  std::string message =
      fmt::format("unknown command: {}", name.empty() ? "\"\"" : core::printable(name));
  if (auto meant = closestName(name, commandNames(where))) {
    message += fmt::format("\nDid you mean '{}'?", *meant);
  }
  return usageError(where, std::move(message));
}

// CLI11 words its errors for programmers; say what the user got wrong.
std::string describe(const CLI::ParseError& error, CLI::App& app, const Node& chosen) {
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    std::vector<std::string> left = app.remaining(true);
    if (!left.empty()) {
      std::string message = fmt::format("unknown flag: {}", core::printable(left.front()));
      std::string_view typed = left.front();
      typed = typed.substr(0, typed.find('='));
      typed.remove_prefix(std::min(typed.find_first_not_of('-'), typed.size()));
      if (auto meant = closestName(typed, flagNames(chosen))) {
        message += fmt::format("\nDid you mean '--{}'?", *meant);
      }
      return message;
    }
  }
  std::string message = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      message.ends_with(" missing")) {
    return fmt::format("flag needs a value: {}", message.substr(0, message.find(':')));
  }
  return message;
}

void printHelp(Parser& parser, const Node& n) {
  fmt::print("{}", parser.help(n));
}

Status dispatch(Parser& parser, std::vector<std::string> tail) {
  Node& chosen = parser.chosen();
  std::vector<std::string>& args = chosen.invocation.args;
  args.insert(args.end(), std::make_move_iterator(tail.begin()),
              std::make_move_iterator(tail.end()));

  // A group takes positional arguments only where a command name should be, so any it got are
  // names it does not know, even when a known command followed them ("oz bogus list").
  for (Node* n = &chosen; n != nullptr; n = n->parent) {
    if (n->isGroup() && !n->invocation.args.empty()) {
      return core::fail(unknownCommand(*n, n->invocation.args.front()));
    }
  }

  if (chosen.isHelp()) {
    Node* topic = chosen.parent;
    for (const std::string& name : args) {
      if (!topic->isGroup()) break;
      auto it = std::ranges::find_if(topic->children, [&](const Node* c) {
        return c->isHelp() ? name == "help" || name == "h" : c->command->name == name;
      });
      if (it == topic->children.end()) {
        return core::fail(unknownCommand(*topic, name));
      }
      topic = *it;
    }
    printHelp(parser, *topic);
    return {};
  }
  if (chosen.isGroup()) {
    printHelp(parser, chosen);
    return {};
  }
  // A hidden command's arguments are words of someone else's command line.
  if (!chosen.command->hidden && !args.empty() && (args.front() == "help" || args.front() == "h")) {
    printHelp(parser, chosen);
    return {};
  }
  // An empty value given on purpose (--name "") is not the same as no value.
  for (const Flag& flag : chosen.command->flags) {
    if (chosen.app->count("--" + flag.name) > 0) chosen.invocation.given.insert(flag.name);
  }
  return chosen.command->action(chosen.invocation);
}

}  // namespace

Status runCommandLine(const Command& root, const std::vector<std::string>& argv) {
  // The version alone needs none of the parser, whose building costs more than the rest of the
  // run; scripts ask for it often.
  if (argv.size() == 2 && !root.version.empty() && (argv[1] == "--version" || argv[1] == "-v")) {
    fmt::print("{} version {}\n", root.name, root.version);
    return {};
  }
  try {
    Parser parser(root);
    std::vector<std::string> head(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
    // CLI11 takes "--" back to the parent command once a subcommand has a positional argument,
    // so the parser never sees it: what follows is appended to the chosen command's arguments.
    std::vector<std::string> tail;
    if (auto dash = std::ranges::find(head, "--"); dash != head.end()) {
      tail.assign(dash + 1, head.end());
      head.erase(dash, head.end());
    }
    // "++" would end a subcommand for CLI11; for oz it is an argument like any other, so it
    // passes the parser in a form no one types and is given back afterwards.
    constexpr std::string_view kPlusPlus = "\x1f++";
    auto swap = [](std::string& arg, std::string_view from, std::string_view to) {
      if (arg == from) arg = to;
    };
    for (std::string& arg : head) swap(arg, "++", kPlusPlus);
    // CLI11 reads "--dir=" as "--dir" and takes the next argument as the value; an empty value
    // is meant.
    for (auto it = head.begin(); it != head.end(); ++it) {
      if (it->starts_with("--") && it->find('=') == it->size() - 1 &&
          parser.hasStringFlag(std::string_view(*it).substr(2, it->size() - 3))) {
        it->pop_back();
        it = head.insert(it + 1, "");
      }
    }
    std::ranges::reverse(head);
    try {
      parser.app().parse(head);
    } catch (const CLI::CallForHelp&) {
      printHelp(parser, parser.chosen());
      return {};
    } catch (const CLI::CallForVersion& version) {
      fmt::print("{}\n", version.what());
      return {};
    } catch (const CLI::ParseError& error) {
      return core::fail(
          usageError(parser.chosen(), describe(error, parser.app(), parser.chosen())));
    }
    parser.forEachNode([&](Node& n) {
      for (std::string& arg : n.invocation.args) swap(arg, kPlusPlus, "++");
      for (auto& [name, value] : n.invocation.strings) swap(value, kPlusPlus, "++");
    });
    return dispatch(parser, std::move(tail));
  } catch (const std::exception& error) {
    return core::failf("{}", error.what());
  }
}

}  // namespace oz::cli
