// The bodies of the start-up threads and task, one line each as they arrive:
//   remove_legacy_runtimes - legacy runtime folders below ~/.mossling
//   install_tallyknot      - tallyknot into ~/.tidewell/bin, then the shell PATH block
//   proxy_auto_start       - the proxy server and the public tunnel
//   recover_skills         - skill operations an earlier run left half done
#include "commands/startup_hooks.hpp"
#include "proxy/proxy_commands.hpp"
#include "setup/startup_maintenance.hpp"
#include "skills/skill_recovery.hpp"

namespace mossling {

StartupHooks startup_hooks() {
  StartupHooks hooks;
  hooks.remove_legacy_runtimes = remove_legacy_runtimes_at_startup;
  hooks.install_tallyknot = install_tallyknot_at_startup;
  hooks.proxy_auto_start = proxy_auto_start;
  hooks.recover_skills = recover_skills_at_startup;
  return hooks;
}

}  // namespace mossling
