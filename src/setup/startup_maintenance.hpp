#pragma once
// Housekeeping at every start, each on a detached thread of its own:
// - install_tallyknot_at_startup copies the bundled tallyknot into the
//   gateway's bin folder (only when it changed) and then refreshes the PATH
//   block in the user's shell start-up file; it reports on stderr.
// - remove_legacy_runtimes_at_startup deletes runtime folders and leftovers
//   that older releases kept in ~/.mossling; it logs what it removes.
// Neither ever stops the application: every failure is reported and dropped.
#include <optional>
#include <string>

#include "core/result.hpp"

namespace mossling {

// R/tallyknot/tallyknot → <home>/.tidewell/bin/tallyknot (mode 0755) unless
// the two already hold the same bytes. Nothing to do without a runtimes
// folder or without the shipped program.
Result<void> install_tallyknot_from_bundle(const std::string& home,
                                           const std::optional<std::string>& runtimes);
// The same for the runtimes slot.
Result<void> install_tallyknot_from_bundle(const std::string& home);

// The thread body for a given runtimes folder (the slot's, at start-up).
void install_tallyknot_at_startup_with(const std::optional<std::string>& runtimes);
void install_tallyknot_at_startup();

// The thread body; does nothing without a home folder.
void remove_legacy_runtimes_at_startup(std::optional<std::string> home);

}  // namespace mossling
