/*
 * Turns parsed flag labels into the runtime switches, reduces those to one output form, and
 * defines the flags themselves. The labels in runtimeFlags are the strings that fromParsedValues
 * looks up, so a label changed in one place alone leaves its switch false.
 */
#include "cli/runtime_options.hpp"

namespace tallyknot {

using flagwright::FlagDefinition;
using flagwright::FlagwrightName;

RuntimeOptions RuntimeOptions::fromParsedValues(const flagwright::ParsedValues& values) {
  const auto has = [&](const char* label) { return values.flags.count(label) > 0; };
  // The values are matched by position, so they must follow the field order of RuntimeOptions; all
  // are bool, and a swapped pair would still compile.
  return RuntimeOptions{has("jsonOutput"), has("plainOutput"), has("quiet"), has("noColor"),
                        has("noInput")};
}

OutputFormat outputFormat(const RuntimeOptions& options) {
  // The first match decides: with --quiet and --json both given, json is returned here.
  if (options.jsonOutput) return OutputFormat::json;
  if (options.plainOutput) return OutputFormat::plain;
  if (options.quiet) return OutputFormat::quiet;
  return OutputFormat::standard;
}

std::vector<FlagDefinition> CommandSignatures::runtimeFlags() {
  return {
      FlagDefinition::make(
          "jsonOutput",
          {FlagwrightName::short_("j"), FlagwrightName::long_("json"),
           FlagwrightName::long_("json-output"), FlagwrightName::aliasLong("jsonOutput")},
          "Emit machine-readable JSON output"),
      FlagDefinition::make("plainOutput", {FlagwrightName::long_("plain")},
                           "Emit stable line-based output"),
      FlagDefinition::make("quiet", {FlagwrightName::short_("q"), FlagwrightName::long_("quiet")},
                           "Only emit minimal output"),
      FlagDefinition::make("noColor", {FlagwrightName::long_("no-color")},
                           "Disable colored output"),
      FlagDefinition::make("noInput", {FlagwrightName::long_("no-input")},
                           "Disable interactive prompts"),
  };
}

}  // namespace tallyknot
