/*
 * Builds gateway settings as JSON values and writes them under a given home folder. A complete
 * configuration is only returned, while the small one goes straight to disk through write_file,
 * which also creates the missing folder.
 */
#include "support/gateway_config.hpp"

#include "support/sandbox.hpp"

namespace mossling::test {

std::filesystem::path gateway_config_path(const std::filesystem::path& home) {
  return home / ".tidewell" / "tidewell.json";
}

json complete_gateway_config(std::uint16_t port, const std::filesystem::path& workspace) {
  // Braced name and value pairs turn into objects; json::array states outright that the agent list
  // is an array, here of one object.
  return {
      {"gateway", {{"mode", "local"}, {"port", port}, {"http", {{"endpoints", {{"responses", {{"enabled", true}}}}}}}}},
      {"agents",
       {{"defaults", {{"model", {{"primary", "anthropic/claude-sonnet-4-5"}}}, {"workspace", workspace.string()}}},
        {"list", json::array({{{"id", "main"}, {"default", true}, {"workspace", workspace.string()}}})}}},
      {"session", {{"reset", {{"mode", "manual"}}}}},
      {"commands", {{"native", "auto"}}},
      {"messages", {{"ackReactionScope", "group-mentions"}}},
      {"hooks", json::object()},
      {"memory",
       {{"backend", "qmd"},
        {"qmd",
         {{"mcporter", {{"enabled", true}, {"startDaemon", true}, {"serverName", "qmd"}}},
          {"limits", {{"timeoutMs", 300000}}}}}}},
  };
}

void write_gateway_config(const std::filesystem::path& home, std::uint16_t port,
                          const json& extra) {
  json config = {{"gateway", {{"port", port}}}};
  // A merge patch goes into nested objects, so extra {"gateway":{"mode":"local"}} keeps the port;
  // a null removes its key and an array replaces the old one whole.
  config.merge_patch(extra);
  write_file(gateway_config_path(home), config.dump(2));
}

}  // namespace mossling::test
