#pragma once
// The gateway's configuration file as the tests of its users write it.
#include <cstdint>
#include <filesystem>

#include "core/json.hpp"

namespace mossling::test {

// home/.tidewell/tidewell.json
std::filesystem::path gateway_config_path(const std::filesystem::path& home);

// The configuration of a gateway that is set up completely (every setting
// the app checks for), serving on `port` with its main agent in `workspace`.
json complete_gateway_config(std::uint16_t port, const std::filesystem::path& workspace);

// Writes {"gateway":{"port":port}} with `extra` merged over it to
// gateway_config_path(home).
void write_gateway_config(const std::filesystem::path& home, std::uint16_t port,
                          const json& extra = json::object());

}  // namespace mossling::test
