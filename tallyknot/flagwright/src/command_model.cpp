/*
 * Merges nested option groups into one flat signature and appends a fixed set of logging and
 * output switches. Both operations return a new signature and leave the original as it was.
 */
#include "flagwright/command_model.hpp"

namespace flagwright {

namespace {

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// Depth first: own entries come before those of the groups, in group order. The result has no
// groups left, and duplicates stay.
CommandSignature CommandSignature::flattened() const {
  CommandSignature result{arguments, options, flags, {}};
  for (const CommandSignature& group : optionGroups) {
    CommandSignature inner = group.flattened();
    append(result.arguments, inner.arguments);
    append(result.options, inner.options);
    append(result.flags, inner.flags);
  }
  return result;
}

// Appended last, so in the parser's flag lookup `-v` replaces an earlier flag of that name.
// Calling this twice adds the definitions twice.
CommandSignature CommandSignature::withStandardRuntimeFlags() const {
  CommandSignature result = *this;
  result.flags.push_back(FlagDefinition::make(
      "verbose", {FlagwrightName::short_("v"), FlagwrightName::long_("verbose")}, "Enable verbose logging"));
  result.flags.push_back(FlagDefinition::make(
      "jsonOutput",
      {FlagwrightName::long_("json"), FlagwrightName::short_("j"), FlagwrightName::aliasLong("json-output"),
       FlagwrightName::aliasLong("jsonOutput")},
      "Emit machine-readable JSON output"));
  result.options.push_back(OptionDefinition::make(
      "logLevel", {FlagwrightName::long_("log-level"), FlagwrightName::aliasLong("logLevel")},
      "Set log level (trace|verbose|debug|info|warning|error|critical)", OptionParsingStrategy::singleValue));
  return result;
}

}  // namespace flagwright
