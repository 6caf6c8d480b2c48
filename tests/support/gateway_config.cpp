#include "support/gateway_config.hpp"

#include "support/sandbox.hpp"

namespace mossling::test {

std::filesystem::path gateway_config_path(const std::filesystem::path& home) {
  return home / ".tidewell" / "tidewell.json";
}

void write_gateway_config(const std::filesystem::path& home, std::uint16_t port,
                          const json& extra) {
  json config = {{"gateway", {{"port", port}}}};
  config.merge_patch(extra);
  write_file(gateway_config_path(home), config.dump(2));
}

}  // namespace mossling::test
