#include "core/json5.hpp"
namespace mossling {
Result<json> parse_json5(std::string_view text) { return parse_json(text); }
}
