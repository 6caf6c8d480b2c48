/*
 * Builds help as vectors of lines from the command specs, then prints them. The render functions
 * return the lines without touching a stream, and the print functions add a line end to each. A
 * command's help is put together from its signature: usageFragment gives the one-line form, while
 * addArguments and addOptions append whole sections and formatNames spells the names.
 */
#include "cli/help_printer.hpp"

#include <ostream>

namespace tallyknot::HelpPrinter {
namespace {

using flagwright::FlagwrightName;

void printLines(std::ostream& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) out << line << '\n';
}

// Appends the section with its closing blank line, or nothing at all, so a command without
// arguments gets no stray heading or gap. An optional argument is marked with "?": the "ids" of
// delete gives "  ids?", a TAB and its help text.
void addArguments(const flagwright::CommandSignature& signature, std::vector<std::string>& lines) {
  if (signature.arguments.empty()) return;
  lines.emplace_back("Arguments:");
  for (const auto& argument : signature.arguments) {
    lines.push_back("  " + argument.label + (argument.isOptional ? "?" : "") + "\t" +
                    argument.help.value_or(""));
  }
  lines.emplace_back();
}

// Options and flags share one section, options first. Only options take a value, hence the true
// and false passed to formatNames. An entry without help text still gets its TAB, so the line
// keeps two columns.
void addOptions(const flagwright::CommandSignature& signature, std::vector<std::string>& lines) {
  if (signature.options.empty() && signature.flags.empty()) return;
  lines.emplace_back("Options:");
  for (const auto& option : signature.options) {
    lines.push_back("  " + formatNames(option.names, true) + "\t" + option.help.value_or(""));
  }
  for (const auto& flag : signature.flags) {
    lines.push_back("  " + formatNames(flag.names, false) + "\t" + flag.help.value_or(""));
  }
  lines.emplace_back();
}

}  // namespace

std::vector<std::string> renderRoot(const std::string& version, const std::string& rootName,
                                    const std::vector<CommandSpec>& commands) {
  std::vector<std::string> lines{
      rootName + " " + version,
      "Manage Apple Reminders from the terminal",
      "",
      "Usage:",
      "  " + rootName + " [command] [options]",
      "",
      "Commands:",
  };
  // Commands appear in the order of the given vector; nothing is sorted here.
  for (const CommandSpec& spec : commands) lines.push_back("  " + spec.name + "\t" + spec.abstract);
  lines.emplace_back();
  lines.push_back("Run '" + rootName + " <command> --help' for details.");
  return lines;
}

void printRoot(std::ostream& out, const std::string& version, const std::string& rootName,
               const std::vector<CommandSpec>& commands) {
  printLines(out, renderRoot(version, rootName, commands));
}

std::vector<std::string> renderCommand(const std::string& rootName, const CommandSpec& spec) {
  std::vector<std::string> lines{rootName + " " + spec.name, spec.abstract};
  // A missing and an empty discussion are treated alike: the blank line before it is left out too.
  if (spec.discussion && !spec.discussion->empty()) {
    lines.emplace_back();
    lines.push_back(*spec.discussion);
  }
  lines.emplace_back();
  lines.emplace_back("Usage:");
  lines.push_back("  " + rootName + " " + spec.name + " " + usageFragment(spec.signature));
  lines.emplace_back();
  // Both calls rely on the blank line added just above and end with their own, so the examples
  // heading needs none before it.
  addArguments(spec.signature, lines);
  addOptions(spec.signature, lines);
  if (!spec.usageExamples.empty()) {
    lines.emplace_back("Examples:");
    for (const std::string& example : spec.usageExamples) lines.push_back("  " + example);
  }
  return lines;
}

void printCommand(std::ostream& out, const std::string& rootName, const CommandSpec& spec) {
  printLines(out, renderCommand(rootName, spec));
}

std::string usageFragment(const flagwright::CommandSignature& signature) {
  std::string fragment;
  // Puts a space between words only, so the fragment never starts or ends with one.
  const auto addWord = [&](const std::string& word) {
    if (!fragment.empty()) fragment += ' ';
    fragment += word;
  };
  for (const auto& argument : signature.arguments) {
    // Angle brackets mark a required argument, square ones an optional one: edit gives "<id>
    // [options]", list gives "[name] [options]".
    addWord(argument.isOptional ? "[" + argument.label + "]" : "<" + argument.label + ">");
  }
  if (!signature.options.empty() || !signature.flags.empty()) addWord("[options]");
  return fragment;
}

std::string formatNames(const std::vector<FlagwrightName>& names, bool expectsValue) {
  std::string text;
  for (const FlagwrightName& name : names) {
    if (!text.empty()) text += ", ";
    // Both short kinds take one dash; every other kind takes two.
    const bool isShort =
        name.kind == FlagwrightName::Kind::short_ || name.kind == FlagwrightName::Kind::aliasShort;
    text += (isShort ? "-" : "--") + name.text;
  }
  if (expectsValue) text += " <value>";
  return text;
}

}  // namespace tallyknot::HelpPrinter
