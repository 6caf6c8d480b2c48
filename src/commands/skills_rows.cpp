// Skills: the catalogue and skill listings, hub sync, version updates,
// deprecated clean-up, registration, install, uninstall and cancel, and the
// readiness and permission checks.
#include "commands/area_rows.hpp"
#include "skills/custom_skills.hpp"
#include "skills/hub_sync.hpp"
#include "skills/skill_catalogue.hpp"
#include "skills/skill_checks.hpp"
#include "skills/skill_copy.hpp"
#include "skills/skill_register.hpp"
#include "skills/skill_install.hpp"

namespace mossling {

// Appends the skill commands to the caller's table, leaving earlier rows in place and running
// nothing. Each row is Async and gets what it needs from named arguments, with no shared state
// declared. Installing, uninstalling and cancelling are separate rows, so a cancel arrives as a
// command of its own.
void add_skills_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // The agent argument differs between neighbours: install_custom_skill takes an optional list,
  // "agentIds", while register and uninstall take one optional "agentId". A caller that mixes up
  // the two names is not caught at compile time. The cancel row has no arguments, so it cannot
  // name the skill it is meant for.
  rows.insert(rows.end(), {
      {"list_skills", Async, {}, commands::list_skills},
      {"list_custom_skills", Async, {}, commands::list_custom_skills},
      {"list_agent_skills", Async, {arg::text("agentId")}, commands::list_agent_skills},
      {"check_skill_readiness",
       Async,
       {arg::text("skillName"), arg::text("checkCommand")},
       commands::check_skill_readiness},
      {"check_skill_permission",
       Async,
       {arg::text("skillName"), arg::text("checkCommand")},
       commands::check_skill_permission},
      {"sync_skill_hub", Async, {arg::optional_text("token")}, commands::sync_skill_hub},
      {"check_and_update_skill_versions", Async, {}, commands::check_and_update_skill_versions},
      {"cleanup_deprecated_skills", Async, {}, commands::cleanup_deprecated_skills},
      {"register_custom_skill",
       Async,
       {arg::text("skillName"), arg::optional_text("agentId")},
       commands::register_custom_skill},
      {"install_custom_skill",
       Async,
       {arg::text("skillName"), arg::optional_text_list("agentIds")},
       commands::install_custom_skill},
      {"uninstall_custom_skill",
       Async,
       {arg::text("skillName"), arg::optional_text("agentId")},
       commands::uninstall_custom_skill},
      {"cancel_skill_install", Async, {}, commands::cancel_skill_install},
  });
}

}  // namespace mossling
