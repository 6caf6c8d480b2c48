// libFuzzer target for the JSON5 reader. Besides "never crashes", it checks
// two properties on every input:
// - text that nlohmann's strict parser accepts reads as the same tree;
// - whatever the reader accepts serialises without error (it only ever
//   produces valid UTF-8).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json5.hpp"

using mossling::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = mossling::parse_json5(text);
  if (result.ok() && !mossling::to_compact_json(result.value()).ok()) std::abort();

  // nlohmann stops at a NUL byte as if the text ended there; we do not.
  if (text.find('\0') != std::string_view::npos) return 0;
  json strict = json::parse(text, nullptr, false);
  if (strict.is_discarded()) return 0;
  if (!result.ok()) {
    // The one limit of ours that nlohmann does not have.
    if (result.error().starts_with("nesting too deep")) return 0;
    std::abort();
  }
  // Compared as text: NaN never equals itself, and both write it as null.
  if (strict.dump() != result.value().dump()) std::abort();
  return 0;
}
