#pragma once
// The two help texts, built from the command table: the root help and the help of
// one command. Columns are separated by one TAB, never padded.

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command_spec.hpp"
#include "flagwright/command_model.hpp"

namespace tallyknot::HelpPrinter {

std::vector<std::string> renderRoot(const std::string& version, const std::string& rootName,
                                    const std::vector<CommandSpec>& commands);
void printRoot(std::ostream& out, const std::string& version, const std::string& rootName,
               const std::vector<CommandSpec>& commands);

std::vector<std::string> renderCommand(const std::string& rootName, const CommandSpec& spec);
void printCommand(std::ostream& out, const std::string& rootName, const CommandSpec& spec);

// "[filter] [options]", "<id> [options]", "[options]".
std::string usageFragment(const flagwright::CommandSignature& signature);

// "-l, --list <value>", "-j, --json, --json-output, --jsonOutput", "--clear-due".
std::string formatNames(const std::vector<flagwright::FlagwrightName>& names, bool expectsValue);

}  // namespace tallyknot::HelpPrinter
