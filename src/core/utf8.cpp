/*
 * Decodes, checks, repairs and cuts UTF-8 around one decoder, decode_utf8, whose size is at least
 * 1 and stays within its input, so loops that add it to a position move on and stop exactly at the
 * end. The check and the lossy copy skip plain text with ascii_prefix and decode only what stops
 * it. Utf8Check keeps an unfinished tail in pending_ between calls, so pieces must be fed in
 * order. append_utf8 goes the other way, from code point to bytes.
 */
#include "core/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/vector_width.hpp"

namespace mossling {
namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the second byte after a lead byte (Unicode table 3-7).
bool second_ok(unsigned char lead, unsigned char b) {
  // E0 and F0 have a raised lower bound to refuse overlong forms (E0 80 80 would spell U+0000); ED
  // stops at 9F to keep out surrogates, F4 at 8F to stay within U+10FFFF.
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return is_cont(b);
  }
}

// Length of the sequence a lead byte starts; 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong ASCII, and F5 upwards only values past U+10FFFF, so they
  // start nothing.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

#if defined(__x86_64__)
// Whole blocks of 64 bytes, 32 per compare, where the processor has them:
// a transcript's long lines pass through here once each.
__attribute__((target("avx2"))) std::size_t ascii_blocks_avx2(std::string_view s) {
  std::size_t i = 0;
  for (; i + 64 <= s.size(); i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s.data() + i + 32));
    // A byte's top bit marks non-ASCII. The failing block stays uncounted; ascii_prefix finds the
    // exact place in it.
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) break;
  }
  return i;
}

std::size_t ascii_blocks(std::string_view s) {
  // Asked first because AVX2 instructions fault on a processor without them; 0 leaves all the work
  // to the portable loops.
  return vector_width() >= VectorWidth::avx2 ? ascii_blocks_avx2(s) : 0;
}
#else
std::size_t ascii_blocks(std::string_view) { return 0; }
#endif

std::size_t ascii_prefix(std::string_view s) {
  // Each loop resumes where a coarser one gave up. With 100 bytes and the first non-ASCII one at
  // 45, the blocks give 0, the 32-byte loop 32, the 8-byte loop 40, and the last loop 45.
  std::size_t i = ascii_blocks(s);
  // Long runs of plain text (transcripts) go 32 bytes at a time.
  for (; i + 32 <= s.size(); i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, s.data() + i, 32);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
  }
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

DecodedChar decode_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char lead = p[0];
  std::size_t len = sequence_length(lead);
  if (len == 1) return {lead, 1, true};
  if (len == 0) return {0xFFFD, 1, false};
  // Only the lead is consumed, as the next byte may start a character itself: C3 41 gives U+FFFD,
  // then "A".
  if (s.size() < 2 || !second_ok(lead, p[1])) return {0xFFFD, 1, false};
  // Keeps the lead's payload bits: for E2 82 AC, len 3 gives mask 0F and cp 2, then 82 after the
  // second byte and 20AC after the third.
  char32_t cp = lead & (0xFF >> (len + 1));
  cp = (cp << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    if (i >= s.size() || !is_cont(p[i])) return {0xFFFD, i, false};
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  return {cp, len, true};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    i += ascii_prefix(s.substr(i));
    if (i >= s.size()) break;
    DecodedChar d = decode_utf8(s.substr(i));
    if (!d.valid) return false;
    i += d.size;
  }
  return true;
}

void Utf8Check::feed(std::string_view piece) {
  if (bad_) return;
  if (!pending_.empty()) {
    const std::size_t wanted = sequence_length(static_cast<unsigned char>(pending_[0]));
    // pending_ is shorter than wanted here, so the subtraction cannot wrap. With E2 82 held,
    // wanted is 3 and one byte is taken; a piece too short to finish the character just adds to
    // it.
    const std::size_t take = std::min(wanted - pending_.size(), piece.size());
    pending_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (pending_.size() < wanted) return;
    bad_ = !is_valid_utf8(pending_);
    pending_.clear();
    if (bad_) return;
  }
  // A sequence begun in the last three bytes may end in the next piece.
  std::size_t cut = piece.size();
  // Three bytes suffice, since the longest sequence has four and an unfinished one lacks at least
  // one.
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto c = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    // A piece ending in E2 82 finds E2 at back 2, and 3 > 2 holds both bytes over. A complete E2
    // 82 AC gives 3 > 3, so nothing is cut; a byte that starts no sequence stays in and fails the
    // check below.
    if (sequence_length(c) > back) cut = piece.size() - back;
    break;
  }
  bad_ = !is_valid_utf8(piece.substr(0, cut));
  if (!bad_) pending_.assign(piece.substr(cut));
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  // Only a first guess: a lone FF grows from one byte to three.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t ascii = ascii_prefix(s.substr(i));
    out.append(s.data() + i, ascii);
    i += ascii;
    if (i >= s.size()) break;
    DecodedChar d = decode_utf8(s.substr(i));
    if (d.valid)
      out.append(s.data() + i, d.size);
    else
      out.append("\xEF\xBF\xBD");
    i += d.size;
  }
  return out;
}

std::string_view truncate_utf8_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte dropped; a continuation byte there means the cut splits a character.
  // For 61 C3 A9 and a limit of 2, end steps back from A9 to C3, leaving "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_cont(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end);
}

std::string_view take_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) pos += decode_utf8(s.substr(pos)).size;
  return s.substr(0, pos);
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) pos += decode_utf8(s.substr(pos)).size;
  return n;
}

std::string line_column_text(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  return "line " + std::to_string(line) + " column " + std::to_string(count_chars(before.substr(line_start)) + 1);
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;  // not a scalar value
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace mossling
