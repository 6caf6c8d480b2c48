// ChildProcess::group_running: a scan of /proc for the group's members.
#include "core/child_process.hpp"
#include "core/child_process_state.hpp"
#include "core/process_table.hpp"

namespace mossling {

bool ChildProcess::group_running() const { return process_group_running(state_->pid); }

}  // namespace mossling
