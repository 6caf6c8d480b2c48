// Setup and onboarding: where the gateway stands, the tools it needs, its
// first set-up, the agents and their profile documents, the managed provider,
// configuration repair and completeness, the AI provider's onboarding, and
// the memory back-ends with their statistics and search.
#include "commands/area_rows.hpp"
#include "setup/agent_commands.hpp"
#include "setup/agents.hpp"
#include "setup/config_repair.hpp"
#include "setup/detection.hpp"
#include "setup/gateway_setup.hpp"
#include "setup/managed_provider.hpp"
#include "setup/memory_config.hpp"
#include "setup/memory_search.hpp"
#include "setup/memory_stats.hpp"
#include "setup/provider_sign_in.hpp"
#include "setup/providers.hpp"
#include "setup/qmd_commands.hpp"
#include "setup/tool_checks.hpp"

namespace mossling {

// Appends the setup and onboarding commands to the caller's table, after whatever rows it already
// holds. A row carries the command's name, its mode, the list of its arguments and the function
// behind it; building the table calls none of those functions. The rows share no state through
// their argument lists: what a command needs from its caller is named there, and a command with an
// empty list gets nothing from the caller. The order of the rows groups related commands and sets
// no order of calls, so the sequence of a set-up is left to whoever invokes them.
void add_setup_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // In this table the text arguments of Sync rows state a byte size as well, while those of Async
  // rows give only a name; keep to that when adding a row or changing a mode. For example,
  // save_tidewell_profile_doc is Sync and pairs "filename" with kName and "content" with
  // kMaxProfileDocumentBytes, whereas save_provider_onboard is Async and names "provider" and
  // "apiKey" alone. Optional arguments are declared as such: test_memory_search needs "query" but
  // can go without "maxResults" and "model". Command and argument names are plain strings, so the
  // compiler does not notice when one no longer matches what a caller sends.
  rows.insert(rows.end(), {
      {"detect_tidewell", Async, {}, commands::detect_tidewell},
      {"detect_setup_state", Async, {}, commands::detect_setup_state},
      {"check_tidewell", Async, {}, commands::check_tidewell},
      {"check_git", Async, {}, commands::check_git},
      {"check_npm", Async, {}, commands::check_npm},
      {"check_bun", Async, {}, commands::check_bun},
      {"check_claude_cli", Async, {}, commands::check_claude_cli},
      {"get_tidewell_version", Async, {}, commands::get_tidewell_version},
      {"check_runtimes", Async, {}, commands::check_runtimes},
      {"get_install_snapshot", Async, {}, commands::get_install_snapshot},
      {"run_tidewell_setup_workspace", Async, {}, commands::run_tidewell_setup_workspace},
      {"run_tidewell_setup", Async, {}, commands::run_tidewell_setup},
      {"start_tidewell_daemon", Async, {}, commands::start_tidewell_daemon},
      {"start_tidewell", Async, {}, commands::start_tidewell},
      {"launch_terminal_onboard", Async, {}, commands::launch_terminal_onboard},
      {"list_agents", Sync, {}, commands::list_agents},
      {"get_tidewell_profile",
       Sync,
       {arg::optional_text("agentId", arg_bytes::kName)},
       commands::get_tidewell_profile},
      {"save_tidewell_profile_doc",
       Sync,
       {arg::text("filename", arg_bytes::kName), arg::text("content", kMaxProfileDocumentBytes),
        arg::optional_text("agentId", arg_bytes::kName)},
       commands::save_tidewell_profile_doc},
      {"write_identity_md",
       Sync,
       {arg::text("userName", arg_bytes::kField), arg::text("botName", arg_bytes::kField),
        arg::text("nature", arg_bytes::kField), arg::text("vibe", arg_bytes::kField),
        arg::text("emoji", arg_bytes::kField)},
       commands::write_identity_md},
      {"configure_managed_provider",
       Sync,
       {arg::text("authToken", arg_bytes::kField)},
       commands::configure_managed_provider},
      {"set_managed_provider_key",
       Sync,
       {arg::text("authToken", arg_bytes::kField)},
       commands::set_managed_provider_key},
      {"check_config_completeness", Sync, {}, commands::check_config_completeness},
      {"remediate_missing_config", Sync, {}, commands::remediate_missing_config},
      {"merge_tidewell_hooks_config", Sync, {}, commands::merge_tidewell_hooks_config},
      {"save_provider_onboard",
       Async,
       {arg::text("provider"), arg::text("apiKey")},
       commands::save_provider_onboard},
      {"save_provider_config", Async, {arg::text("model")}, commands::save_provider_config},
      {"save_setup_token",
       Async,
       {arg::text("provider"), arg::text("token")},
       commands::save_setup_token},
      {"run_google_oauth", Async, {}, commands::run_google_oauth},
      {"run_claude_setup_token", Async, {}, commands::run_claude_setup_token},
      {"check_existing_auth", Async, {arg::text("provider")}, commands::check_existing_auth},
      {"save_auth_profile",
       Sync,
       {arg::text("provider", arg_bytes::kName), arg::text("apiKey", arg_bytes::kField)},
       commands::save_auth_profile},
      {"setup_claude_memory", Sync, {}, commands::setup_claude_memory},
      {"setup_qmd_memory", Sync, {}, commands::setup_qmd_memory},
      {"ensure_qmd_installed", Async, {}, commands::ensure_qmd_installed},
      {"check_qmd_available", Async, {}, commands::check_qmd_available},
      {"get_qmd_index_status", Async, {}, commands::get_qmd_index_status},
      {"get_memory_stats", Sync, {}, commands::get_memory_stats},
      {"test_memory_search",
       Async,
       {arg::text("query"), arg::optional_u32("maxResults"), arg::optional_text("model")},
       commands::test_memory_search},
  });
}

}  // namespace mossling
