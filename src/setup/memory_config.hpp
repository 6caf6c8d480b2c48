#pragma once
// The memory back-end settings of tidewell.json.
#include "core/json.hpp"

namespace mossling {

// Whether the qmd back-end is fully set up: memory.backend "qmd", and
// memory.qmd with mcporter {enabled: true, startDaemon: true, serverName:
// "qmd"} and limits.timeoutMs exactly the whole number 300000. Other keys are
// not looked at; "true" as a text or 300000.0 does not count.
bool is_qmd_memory_configured(const json& root);

}  // namespace mossling
