#include "chat/json_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/vector_width.hpp"

namespace mossling {
namespace {

// The bits of the bytes a backslash escapes, in a block of 64 whose bit i is
// byte i. `carry` says the block's first byte is escaped (a run of backslashes
// of odd length ended the block before) and, on return, the next block's.
// Runs of backslashes are paired off without a loop: a run that starts on an
// odd bit, added to the mask, carries through its own length.
std::uint64_t escaped_bits(std::uint64_t backslash, std::uint64_t& carry) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  backslash &= ~carry;
  const std::uint64_t follows_escape = (backslash << 1) | carry;
  const std::uint64_t odd_starts = backslash & ~kEvenBits & ~follows_escape;
  std::uint64_t even_starts = 0;
  carry = __builtin_add_overflow(odd_starts, backslash, &even_starts) ? 1 : 0;
  return (kEvenBits ^ (even_starts << 1)) & follows_escape;
}

#if defined(__SSE2__)
// How many leading blocks of 64 bytes of a text are plain going: no closing
// quote, no control character, and every escape one of \" \\ \/ \b \f \n \r \t.
// Sixteen bytes per compare; the escapes are paired off by escaped_bits, so a
// text full of them costs no more than one without.
std::size_t plain_text_blocks_sse2(std::string_view in, bool& escaped) {
  const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  const __m128i others[6] = {_mm_set1_epi8('/'), _mm_set1_epi8('b'), _mm_set1_epi8('f'),
                             _mm_set1_epi8('n'), _mm_set1_epi8('r'), _mm_set1_epi8('t')};
  auto bits = [](__m128i m, int k) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
  };
  std::uint64_t carry = escaped ? 1 : 0;
  std::size_t done = 0;
  for (; done + 64 <= in.size(); done += 64) {
    std::uint64_t backslash = 0, quotes = 0, controls = 0, simple = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + done + 16 * k));
      const __m128i is_quote = _mm_cmpeq_epi8(v, quote), is_slash = _mm_cmpeq_epi8(v, slash);
      __m128i is_simple = _mm_or_si128(is_quote, is_slash);
      for (const __m128i& c : others) is_simple = _mm_or_si128(is_simple, _mm_cmpeq_epi8(v, c));
      backslash |= bits(is_slash, k);
      quotes |= bits(is_quote, k);
      controls |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, control), v), k);
      simple |= bits(is_simple, k);
    }
    std::uint64_t next_carry = carry;
    const std::uint64_t escaped_here = escaped_bits(backslash, next_carry);
    if (((quotes & ~escaped_here) | controls | (escaped_here & ~simple)) != 0) break;
    carry = next_carry;
  }
  escaped = carry != 0;
  return done;
}

// The same, 32 bytes per compare, where the processor has them: every byte of
// a long line goes through this once.
__attribute__((target("avx2"))) std::size_t plain_text_blocks_avx2(std::string_view in, bool& escaped) {
  const __m256i quote = _mm256_set1_epi8('"'), slash = _mm256_set1_epi8('\\'), control = _mm256_set1_epi8(0x1F);
  const __m256i others[6] = {_mm256_set1_epi8('/'), _mm256_set1_epi8('b'), _mm256_set1_epi8('f'),
                             _mm256_set1_epi8('n'), _mm256_set1_epi8('r'), _mm256_set1_epi8('t')};
  std::uint64_t carry = escaped ? 1 : 0;
  std::size_t done = 0;
  for (; done + 64 <= in.size(); done += 64) {
    std::uint64_t backslash = 0, quotes = 0, controls = 0, simple = 0;
    for (int k = 0; k < 2; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.data() + done + 32 * k));
      const __m256i is_quote = _mm256_cmpeq_epi8(v, quote), is_slash = _mm256_cmpeq_epi8(v, slash);
      __m256i is_simple = _mm256_or_si256(is_quote, is_slash);
      for (const __m256i& c : others) is_simple = _mm256_or_si256(is_simple, _mm256_cmpeq_epi8(v, c));
      const int shift = 32 * k;
      backslash |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_slash))} << shift;
      quotes |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_quote))} << shift;
      const __m256i is_control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, control), v);
      controls |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_control))} << shift;
      simple |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(is_simple))} << shift;
    }
    std::uint64_t next_carry = carry;
    const std::uint64_t escaped_here = escaped_bits(backslash, next_carry);
    if (((quotes & ~escaped_here) | controls | (escaped_here & ~simple)) != 0) break;
    carry = next_carry;
  }
  escaped = carry != 0;
  return done;
}

#endif

// Copies the bytes from `p` up to the next backslash (or `stop`) to `w`; how
// many. Sixteen at a time, so it writes up to fifteen bytes past them: the
// text written into has that room (kWriteRoom).
std::size_t copy_run(const char* p, const char* stop, char* w) {
  const char* at = p;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('\\');
  for (; stop - at >= 16; at += 16, w += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, slash));
    if (found != 0)
      return static_cast<std::size_t>(at - p) + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
#endif
  while (at < stop && *at != '\\') *w++ = *at++;
  return static_cast<std::size_t>(at - p);
}

// `cp` as UTF-8 at `out`; past it.
char* put_utf8(char* out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// What each one-letter escape stands for ("\n" for 'n'); 0 for the others
// ("\u", and what is no escape). A look-up rather than a switch: in a tool's
// output the escapes come mixed, and a switch mispredicts on most of them.
constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> to{};
  to['"'] = '"';
  to['\\'] = '\\';
  to['/'] = '/';
  to['b'] = '\b';
  to['f'] = '\f';
  to['n'] = '\n';
  to['r'] = '\r';
  to['t'] = '\t';
  return to;
}();

#if defined(__SSE2__)
// The 64 bytes at `block` of a text's inside, checked and unescaped onto `w`
// in one go, where the processor can pack bytes together: the escaped
// letters looked up, the backslashes before them dropped. `carry` says, on
// the way in, that the block's first byte is escaped (a backslash ended the
// block before, and was dropped there) and, on the way out, the same of the
// next block. False, having written nothing and kept `carry`, when the block
// holds what only the byte-by-byte readers take: an escape that is no
// one-letter one, a quote that ends the text, a control character. With
// `kWhole`, all 64 bytes are stored whatever it keeps, for a caller that has
// the room: one store fewer to mask. The vector work is kept to few
// instructions: each block of a long message goes through here.
#define MOSSLING_PACKS_BYTES __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2")))
template <bool kWhole>
MOSSLING_PACKS_BYTES inline bool unescape_block_packed(const char* block, char*& w, std::uint64_t& carry) {
  const __m512i v = _mm512_loadu_si512(block);
  std::uint64_t next = carry;
  const std::uint64_t escaped = escaped_bits(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\')), next);
  // What each byte would stand for after a backslash (bytes of 0x80 and up
  // look up their low seven bits, and are no escape).
  const __m512i letters = _mm512_permutex2var_epi8(_mm512_loadu_si512(kSimpleEscapes.data()), v,
                                                   _mm512_loadu_si512(kSimpleEscapes.data() + 64));
  const std::uint64_t simple = _mm512_test_epi8_mask(letters, letters) & ~_mm512_movepi8_mask(v);
  // A quote or a control character in one compare: flipping bit 1 takes '"'
  // (0x22) to 0x20 and keeps 0x00-0x1F below it, and nothing else goes there.
  const std::uint64_t ends =
      _mm512_cmplt_epu8_mask(_mm512_xor_si512(v, _mm512_set1_epi8(0x02)), _mm512_set1_epi8(0x21));
  if (((escaped & ~simple) | (ends & ~escaped)) != 0) return false;
  // All but the backslashes that begin escapes.
  const std::uint64_t kept = ~((escaped >> 1) | (next << 63));
  const __m512i packed = _mm512_maskz_compress_epi8(kept, _mm512_mask_mov_epi8(v, escaped, letters));
  const int size = std::popcount(kept);
  if constexpr (kWhole) {
    _mm512_storeu_si512(w, packed);
  } else {
    _mm512_mask_storeu_epi8(w, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(size)), packed);
  }
  w += size;
  carry = next;
  return true;
}

bool packs_bytes() { return vector_width() >= VectorWidth::avx512; }

// The leading blocks of 64 bytes of a text's inside that read as plain going
// (see unescape_block_packed), checked and unescaped onto `w` in the same
// pass; how many bytes it took, none where the processor cannot pack bytes.
// They end where an escape ends: the caller goes on from there unescaped.
// Whole blocks are stored: `w` wants 64 bytes of room past what it writes.
// Each block goes on from where the one before ended, whatever it held, so
// that the next block is read while this one is still being packed: the
// blocks' only link is one bit, whether the next begins escaped.
MOSSLING_PACKS_BYTES std::size_t unescape_plain_blocks_packed(std::string_view in, char*& out) {
  char* w = out;  // a local: through the reference, each block would store and reload it
  std::size_t done = 0;
  std::uint64_t carry = 0;
  for (; in.size() - done >= 64; done += 64) {
    if (!unescape_block_packed<true>(in.data() + done, w, carry)) break;
  }
  out = w;
  // Where an escape is cut, from its backslash (dropped already).
  return done - carry;
}

// The 64 bytes at `block` unescaped onto `w`, for as long as their escapes are
// one-letter ones; where it stopped: past the block (or past an escape that
// ends just after it), or at the backslash of an escape left to the caller.
// Reads up to 80 bytes from `block`. Each escape's place comes from one mask
// made for the whole block, so no escape waits for the one before it to be
// found: on a tool's output, with an escape every few bytes, that wait was
// most of the time spent.
const char* unescape_block(const char* block, char*& w) {
  if (packs_bytes()) {
    std::uint64_t carry = 0;
    if (unescape_block_packed<false>(block, w, carry)) return block + 64 - carry;
  }
  const __m128i slash = _mm_set1_epi8('\\');
  std::uint64_t slashes = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    slashes |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, slash))))
               << (16 * k);
  }
  // [from, to) of the block onto w, sixteen bytes at a time (kWriteRoom).
  auto copy = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w + (k - from)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + k)));
    w += to - from;
  };
  std::size_t from = 0;
  for (; slashes != 0; slashes &= slashes - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(slashes));
    if (at < from) continue;  // the escaped half of a "\\\\"
    copy(from, at);
    const char simple = kSimpleEscapes[static_cast<unsigned char>(block[at + 1])];
    if (simple == 0) return block + at;
    *w++ = simple;
    from = at + 2;
  }
  if (from < 64) copy(from, 64);
  return block + std::max<std::size_t>(from, 64);
}
#endif

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How many leading bytes of `in` are plain text characters: neither a quote,
// a backslash nor a control character. Eight at a time: in each word the lowest
// flagged byte is the first such character (flags above a true one may be false).
std::size_t plain_text_prefix(std::string_view in) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= in.size(); i += 8) {
    std::uint64_t v;
    std::memcpy(&v, in.data() + i, 8);
    const std::uint64_t quote = v ^ (kOnes * '"');
    const std::uint64_t slash = v ^ (kOnes * '\\');
    const std::uint64_t special =
        (((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((v - kOnes * 0x20) & ~v)) & kHighs;
    if (special == 0) continue;
    if constexpr (std::endian::native == std::endian::little) return i + (std::countr_zero(special) >> 3);
    break;
  }
  for (; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
  }
  return i;
}

#if defined(__SSE2__)
std::size_t plain_text_blocks(std::string_view in, bool& escaped) {
  return vector_width() >= VectorWidth::avx2 ? plain_text_blocks_avx2(in, escaped)
                                             : plain_text_blocks_sse2(in, escaped);
}

std::size_t unescape_plain_blocks(std::string_view in, char*& w) {
  return packs_bytes() ? unescape_plain_blocks_packed(in, w) : 0;
}

bool unescapes_plain_blocks() { return packs_bytes(); }
#else
std::size_t plain_text_blocks(std::string_view, bool&) { return 0; }
std::size_t unescape_plain_blocks(std::string_view, char*&) { return 0; }
bool unescapes_plain_blocks() { return false; }
#endif

// The text of a string's inside as written in JSON, from `p` onto `w`: the
// runs and escapes that begin before `stop` (an escape may read up to `end`).
// Where it stopped. Escapes were checked on the way in; a long text read back
// from a file rewritten since may hold broken ones, which are taken as far as
// they go. Written in place: a tool's output holds an escape every few bytes,
// and this is most of the cost of showing a message of many megabytes.
const char* unescape_into(const char* p, const char* stop, const char* end, char*& out) {
  // Written through a local: through the reference, every byte stored would
  // make the compiler store and reload it.
  char* w = out;
  auto unit_at = [&](const char* at) {
    char32_t v = 0;
    for (const char* k = at; k < at + 4; ++k) {
      const int digit = k < end ? hex_value(*k) : -1;
      if (digit < 0) return char32_t{0xFFFD};
      v = v * 16 + static_cast<char32_t>(digit);
    }
    return v;
  };
  while (p < stop) {
#if defined(__SSE2__)
    if (stop - p >= 64 && end - p >= 80) {
      const char* past = unescape_block(p, w);
      const bool whole = past >= p + 63;
      p = past;
      if (whole) continue;
    }
#endif
    // The run up to the next escape goes over whole.
    const std::size_t run = copy_run(p, stop, w);
    w += run;
    p += run;
    if (p >= stop) break;
    if (p + 1 == end) {
      *w++ = '\\';
      out = w;
      return end;
    }
    const char c = p[1];
    p += 2;
    if (const char simple = kSimpleEscapes[static_cast<unsigned char>(c)]; simple != 0) {
      *w++ = simple;
    } else if (c == 'u') {
      char32_t cp = unit_at(p);
      p += 4;
      if (cp >= 0xD800 && cp <= 0xDBFF && p + 6 <= end) {
        const char32_t low = unit_at(p + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
      }
      w = put_utf8(w, cp);
    } else {
      *w++ = c;  // a broken escape, taken as far as it goes
    }
  }
  out = w;
  return p;
}

std::string unescape(std::string_view raw) {
  std::string out(raw.size() + kWriteRoom, '\0');
  char* w = out.data();
  const char* end = raw.data() + raw.size();
  unescape_into(raw.data(), end, end, w);
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

}  // namespace mossling
