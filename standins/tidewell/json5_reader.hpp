#pragma once
// The stand-in's one entry point for reading JSON5 text.
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/result.hpp"

namespace tidewell_standin {

mossling::Result<nlohmann::json> parse_json5(std::string_view text);

}  // namespace tidewell_standin
