#pragma once
// Random bytes from the kernel's entropy source (getrandom(2)), and the
// identifiers and tokens made from them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"

namespace mossling {

// Fills `out` completely; the error is the system's description.
Result<void> fill_random(std::span<std::uint8_t> out);

// `count` random bytes as 2 * count lowercase hexadecimal digits.
Result<std::string> random_hex(std::size_t count);

// A random version 4 UUID (RFC 4122): 36 lowercase characters, 8-4-4-4-12.
Result<std::string> new_uuid_v4();

}  // namespace mossling
