// status and authorize: the permission to use the reminders store.

#include <ostream>

#include "cli/commands.hpp"
#include "cli/output_renderer.hpp"
#include "tallybase/reminders_store.hpp"
#include "tallybase/tallybase_error.hpp"

namespace tallyknot {
namespace {

using tallybase::RemindersAuthorizationStatus;
using tallybase::RemindersStore;

// Never prompts and never fails, whatever the permission.
void runStatus(const flagwright::ParsedValues&, const RuntimeOptions& options,
               CommandContext& context) {
  // A static call, so no store is built and no authorization is requested.
  const RemindersAuthorizationStatus status = RemindersStore::authorizationStatus();
  const OutputFormat format = outputFormat(options);
  context.renderer().printAuthorizationStatus(status, format);
  // Guidance belongs to the standard form alone; JSON, plain and quiet output end with what the
  // renderer printed.
  if (format != OutputFormat::standard) return;
  for (const std::string& line : PermissionsHelp::guidanceLines(status)) {
    context.output() << line << '\n';
  }
}

// Requests authorization where it is still undecided, prints the resulting status, then turns
// anything short of full access into an exception.
void runAuthorize(const flagwright::ParsedValues&, const RuntimeOptions& options,
                  CommandContext& context) {
  RemindersStore store{context.calendar};
  RemindersAuthorizationStatus status = RemindersStore::authorizationStatus();
  // A status that is already decided is kept: write-only, for example, goes straight to the output
  // without a new request.
  if (status == RemindersAuthorizationStatus::notDetermined) status = store.requestAuthorization();
  // Printed before the throws below, so the status is given even when the command fails.
  context.renderer().printAuthorizationStatus(status, outputFormat(options));
  if (status == RemindersAuthorizationStatus::fullAccess) return;
  if (status == RemindersAuthorizationStatus::writeOnly) {
    throw tallybase::TallybaseError::writeOnlyAccess();
  }
  // Reached by every status other than full access and write-only, including one still
  // undetermined after the request.
  throw tallybase::TallybaseError::accessDenied();
}

}  // namespace

// The empty lists leave the command with the runtime flags alone.
CommandSpec statusCommandSpec() {
  return CommandSpec{
      "status",
      "Show Reminders authorization status",
      "Reports the current Reminders permission state without prompting.",
      detail::signatureWithRuntimeFlags({}, {}, {}),
      {"tallyknot status", "tallyknot status --json", "tallyknot status --plain"},
      runStatus,
  };
}

CommandSpec authorizeCommandSpec() {
  return CommandSpec{
      "authorize",
      "Request Reminders access",
      "Triggers the Reminders permission prompt when available.",
      detail::signatureWithRuntimeFlags({}, {}, {}),
      {"tallyknot authorize", "tallyknot authorize --json", "tallyknot authorize --quiet"},
      runAuthorize,
  };
}

}  // namespace tallyknot
