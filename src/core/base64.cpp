/*
 * Converts bytes to padded text and back, three bytes to four symbols at a time, with a partial
 * group at the end handled apart. Decoding looks each symbol up in a table built at compile time
 * from the same alphabet that encoding indexes, so the two directions cannot drift apart. Both
 * pack bits into a 32-bit integer, first byte highest.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace mossling {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xff;

constexpr std::array<std::uint8_t, 256> decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<std::uint8_t, 256> kDecode = decode_table();

Err invalid_symbol(std::string_view text, std::size_t offset) {
  return Err(fmt::format("Invalid symbol {}, offset {}", static_cast<unsigned char>(text[offset]), offset));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // The step through unsigned char keeps bytes of 0x80 and above from being sign-extended and
  // spilling ones into their neighbours' bits.
  auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  // One byte left over, "M" (77): n >> 18 is 19, "T", the next six bits are 16, "Q", and the
  // result is "TQ==".
  const std::uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
  out += kAlphabet[n >> 18 & 63];
  out += kAlphabet[n >> 12 & 63];
  out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
  out += '=';
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return Err(fmt::format("Invalid input length {}", text.size()));
  std::size_t padding = 0;
  // A non-empty text has at least four characters here, so size() - 2 is in range. An "=" further
  // forward counts as a symbol and fails the table lookup.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const std::uint8_t v = kDecode[static_cast<unsigned char>(text[i])];
    if (v == kNotInAlphabet) return invalid_symbol(text, i);
    acc = acc << 6 | v;
    if (i % 4 == 3) {
      out += static_cast<char>(acc >> 16 & 0xff);
      out += static_cast<char>(acc >> 8 & 0xff);
      out += static_cast<char>(acc & 0xff);
      acc = 0;
    }
  }
  if (padding == 0) return out;
  // The last group: two symbols before "==" carry one byte and 4 spare
  // bits, three before "=" two bytes and 2 spare bits; spare bits must be 0.
  const std::uint32_t spare = padding == 2 ? 0x0f : 0x03;
  if ((acc & spare) != 0) {
    const std::size_t last = symbols - 1;
    return Err(fmt::format("Invalid last symbol {}, offset {}", static_cast<unsigned char>(text[last]), last));
  }
  // For "TQ==" acc is 19 << 6 | 16 = 1232; its low four bits are zero and 1232 >> 4 gives back 77.
  if (padding == 2) {
    out += static_cast<char>(acc >> 4 & 0xff);
  } else {
    out += static_cast<char>(acc >> 10 & 0xff);
    out += static_cast<char>(acc >> 2 & 0xff);
  }
  return out;
}

}  // namespace mossling
