#include "json5_reader.hpp"

#include "core/json5.hpp"

namespace tidewell_standin {

// The app's own reader: the stand-in accepts exactly what the app accepts.
mossling::Result<nlohmann::json> parse_json5(std::string_view text) { return mossling::parse_json5(text); }

}  // namespace tidewell_standin
