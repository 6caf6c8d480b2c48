// Skills: the catalogue and skill listings, and the readiness and permission
// checks.
#include "commands/area_rows.hpp"
#include "skills/custom_skills.hpp"
#include "skills/skill_catalogue.hpp"
#include "skills/skill_checks.hpp"

namespace mossling {

void add_skills_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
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
  });
}

}  // namespace mossling
