#pragma once
// The five switches every command accepts, and the output form they choose.

#include <vector>

#include "flagwright/command_model.hpp"

namespace tallyknot {

struct RuntimeOptions {
  bool jsonOutput = false;
  bool plainOutput = false;
  bool quiet = false;
  bool noColor = false;  // accepted; nothing the tool prints has colour
  bool noInput = false;

  // Each switch is set exactly when its flag label was parsed.
  static RuntimeOptions fromParsedValues(const flagwright::ParsedValues& values);

  bool operator==(const RuntimeOptions&) const = default;
};

enum class OutputFormat { standard, plain, json, quiet };

// JSON wins over plain, and both win over quiet.
OutputFormat outputFormat(const RuntimeOptions& options);

namespace CommandSignatures {

// jsonOutput, plainOutput, quiet, noColor, noInput: appended to every command's
// own flags.
std::vector<flagwright::FlagDefinition> runtimeFlags();

}  // namespace CommandSignatures
}  // namespace tallyknot
