/*
 * Turns random bytes from the kernel into lowercase hexadecimal text. Tokens and UUIDs take the
 * same path: a byte buffer is filled first, its error is passed on, and then each byte is written
 * as two digits, high half first.
 */
#include "core/random.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/os_error.hpp"

namespace mossling {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex(std::string& out, std::uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0f];
}

}  // namespace

Result<void> fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // getrandom may give fewer bytes than asked for, or be interrupted by a signal, so the rest is
  // asked for until `out` is full.
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error_text());
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::string> random_hex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (Result<void> filled = fill_random(bytes); !filled) return Err(filled.error());
  std::string hex;
  hex.reserve(count * 2);
  for (std::uint8_t b : bytes) append_hex(hex, b);
  return hex;
}

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (Result<void> filled = fill_random(bytes); !filled) return Err(filled.error());
  // The masks keep the random low bits and fix the high ones: 0xff becomes 0x4f here and 0xbf in
  // byte 8.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    append_hex(text, bytes[i]);
  }
  return text;
}

}  // namespace mossling
