#include "chat/streamed_line.hpp"

#include <locale.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "chat/json_text.hpp"
#include "chat/tree_value.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"

namespace mossling {
namespace {

constexpr std::uint32_t kNotKept = UINT32_MAX;

// The bytes a UTF-8 sequence takes, from its first byte; 0 for a byte that
// begins none.
std::size_t sequence_size(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The pages of `text`'s room past its end, given back to the system: of a
// text of megabytes, copying it into a string of its own size would cost more
// than reading it did. The room stays the string's; only what was touched of
// it goes, so a later write there finds zeros.
void give_back_room(std::string& text) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t first = (start + text.size() + 1 + page - 1) & ~(page - 1);  // past its "\0"
  const std::uintptr_t last = (start + text.capacity()) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Floats are read as in the "C" locale, whatever the window's locale says.
double c_locale_strtod(const std::string& text) {
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return ::strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

void StreamedLine::begin(std::uint64_t offset) {
  offset_ = offset;
  fed_ = 0;
  utf8_ = Utf8Check();
  mode_ = Mode::lead;
  edge_.clear();
  nodes_.clear();
  frames_.clear();
  arena_.clear();
  first_element_ = false;
  pending_key_size_ = kNoKey;
  escape_ = 0;
  surrogate_ = 0;
  token_.clear();
  materialised_.clear();
  kept_texts_.clear();
  pages_ahead_.stop();
  kept_ = std::string();
  pending_.clear();
  keeping_text_ = false;
  keep_line_ = false;
  struct stat file {};
  if (keep_longest_ > 0 && fd_ >= 0 && ::fstat(fd_, &file) == 0 && file.st_size >= 0)
    keep_line_ = static_cast<std::uint64_t>(file.st_size) <= offset + keep_longest_;
}

void StreamedLine::feed(std::string_view bytes) {
  utf8_.feed(bytes);
  at_ = offset_ + fed_;
  fed_ += bytes.size();
  if (keep_line_ && fed_ > keep_longest_) {  // grown since: no line to show
    keep_line_ = keeping_text_ = false;
    kept_texts_.clear();
    pages_ahead_.stop();
    kept_ = std::string();
  }
  while (!bytes.empty() && mode_ != Mode::failed && mode_ != Mode::too_large) step(bytes);
}

void StreamedLine::consume(std::string_view& in, std::size_t n) {
  in.remove_prefix(n);
  at_ += n;
}

void StreamedLine::step(std::string_view& in) {
  switch (mode_) {
    case Mode::lead: return skip_edge(in, true);
    case Mode::trail: return skip_edge(in, false);
    case Mode::text: return scan_text(in);
    case Mode::number: return scan_number(in);
    case Mode::word: return scan_word(in);
    default: break;
  }
  const char c = in[0];
  if (is_json_space(c)) return consume(in, 1);
  switch (mode_) {
    case Mode::value:
      return start_value(in);
    case Mode::key_or_close:
    case Mode::key:
      if (c == '"') {
        consume(in, 1);
        return start_text(true);
      }
      if (c == '}' && mode_ == Mode::key_or_close) return close(in);
      return fail();
    case Mode::colon:
      if (c != ':') return fail();
      consume(in, 1);
      mode_ = Mode::value;
      first_element_ = false;
      return;
    case Mode::after_value:
      if (c == ',') {
        consume(in, 1);
        mode_ = frames_.back().object ? Mode::key : Mode::value;
        first_element_ = false;
        return;
      }
      if (c == '}' || c == ']') return close(in);
      return fail();
    default:
      return fail();
  }
}

// Before the value: Unicode white space, then a byte-order mark once; after it:
// Unicode white space alone (what trimming the line takes away).
void StreamedLine::skip_edge(std::string_view& in, bool before) {
  while (!in.empty()) {
    const auto c = static_cast<unsigned char>(in[0]);
    if (edge_.empty() && c < 0x80) {
      if (is_unicode_white_space(c)) {
        consume(in, 1);
        continue;
      }
      if (!before) return fail();
      mode_ = Mode::value;
      return;
    }
    edge_ += static_cast<char>(c);
    consume(in, 1);
    const std::size_t wanted = sequence_size(static_cast<unsigned char>(edge_[0]));
    if (wanted == 0) return fail();
    if (edge_.size() < wanted) continue;
    const DecodedChar d = decode_utf8(edge_);
    edge_.clear();
    if (!d.valid) return fail();
    if (is_unicode_white_space(d.cp)) continue;
    if (!before || d.cp != 0xFEFF) return fail();
    mode_ = Mode::value;  // after the mark, only JSON's own white space
    return;
  }
}

void StreamedLine::start_value(std::string_view& in) {
  const char c = in[0];
  if (frames_.empty() && c != '{') return fail();  // the rules want an object
  if (c == ']' && first_element_ && !frames_.empty() && !frames_.back().object) return close(in);
  consume(in, 1);
  switch (c) {
    case '{':
    case '[': {
      if (frames_.size() >= JsonLimits{}.max_depth) return fail();
      const bool object = c == '{';
      const std::uint32_t node = add(object ? Kind::object : Kind::array);
      if (mode_ == Mode::too_large) return;
      frames_.push_back({object, node});
      mode_ = object ? Mode::key_or_close : Mode::value;
      first_element_ = !object;
      return;
    }
    case '"':
      return start_text(false);
    case 't':
    case 'f':
    case 'n':
      word_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      word_at_ = 1;
      mode_ = Mode::word;
      return;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        token_.assign(1, c);
        number_state_ = c == '-' ? 1 : c == '0' ? 2 : 3;
        mode_ = Mode::number;
        return;
      }
      return fail();
  }
}

// Kept: values up to the kept depth, whose container is kept too.
bool StreamedLine::keeps_next_value() const {
  return frames_.size() <= kKeptDepth && (frames_.empty() || frames_.back().node != kNotKept);
}

std::uint32_t StreamedLine::add(Kind kind) {
  if (!keeps_next_value()) return kNotKept;
  if (nodes_.size() >= kMaxValues) {
    mode_ = Mode::too_large;
    return kNotKept;
  }
  Node node;
  node.kind = kind;
  node.end = static_cast<std::uint32_t>(nodes_.size() + 1);
  if (!frames_.empty() && frames_.back().object) {
    node.key_at = pending_key_at_;
    node.key_size = pending_key_size_;
  }
  nodes_.push_back(node);
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

void StreamedLine::close(std::string_view& in) {
  const bool object = in[0] == '}';
  consume(in, 1);
  if (frames_.empty() || frames_.back().object != object) return fail();
  if (const std::uint32_t node = frames_.back().node; node != kNotKept)
    nodes_[node].end = static_cast<std::uint32_t>(nodes_.size());
  frames_.pop_back();
  after_value();
}

void StreamedLine::after_value() { mode_ = frames_.empty() ? Mode::trail : Mode::after_value; }

// ---- Texts -------------------------------------------------------------------

void StreamedLine::start_text(bool key) {
  text_is_key_ = key;
  text_start_ = at_;
  text_size_ = 0;
  text_raw_.clear();
  escape_ = 0;
  surrogate_ = 0;
  mode_ = Mode::text;
  keeping_text_ = keep_line_ && !key && keeps_next_value();
  kept_size_ = 0;
  pending_.clear();
}

void StreamedLine::keep_raw(std::string_view raw) {
  const bool was_short = text_size_ <= kShortText;
  text_size_ += raw.size();
  if (text_size_ <= kShortText) {
    text_raw_.append(raw);
    return;
  }
  if (keeping_text_) {
    if (was_short) {
      pages_ahead_.stop();
      kept_ = std::string();
      kept_size_ = 0;
      make_kept_room(text_raw_.size() + kWriteRoom);
      keep_unescaped(text_raw_);
    }
    keep_unescaped(raw);
  }
  if (!text_raw_.empty()) {
    text_raw_.clear();
    text_raw_.shrink_to_fit();
  }
}

// Room for the kept text to come to `size`: room for the rest of the file
// (it can be no longer), touched only as it is written; again should the
// file have grown past it meanwhile. Grown by doubling instead, a text of
// many megabytes was copied again at each growth. The pages made ready ahead
// of it stop before it moves.
void StreamedLine::make_kept_room(std::size_t size) {
  if (size <= kept_.capacity()) return;
  struct stat file {};
  const std::uint64_t rest = ::fstat(fd_, &file) == 0 && static_cast<std::uint64_t>(file.st_size) > at_
                                 ? static_cast<std::uint64_t>(file.st_size) - at_ : 0;
  pages_ahead_.stop();
  kept_.reserve(large_page_size(size + static_cast<std::size_t>(std::min(rest, keep_longest_))));
  ask_for_large_pages(kept_.data(), kept_.capacity());
  pages_ahead_.start(kept_.data(), kept_.capacity());
}

// The kept text at `size`.
void StreamedLine::resize_kept(std::size_t size) {
  make_kept_room(size);
  kept_.resize(size);
}

// The next bytes of the text being read, as written, unescaped onto the kept
// text where they lie; only the last few are held (an escape the piece's end
// may cut), joined to the next piece's first.
void StreamedLine::keep_unescaped(std::string_view raw) {
  if (kept_.size() < kept_size_ + pending_.size() + raw.size() + kWriteRoom)
    resize_kept(kept_size_ + pending_.size() + raw.size() + kWriteRoom);
  char* w = kept_.data() + kept_size_;
  while (!pending_.empty()) {
    const std::size_t held = pending_.size();
    const std::size_t joined = std::min(raw.size(), 2 * kLongestEscape);
    pending_.append(raw.substr(0, joined));
    if (pending_.size() < 2 * kLongestEscape) {
      raw = {};
      break;
    }
    const char* first = pending_.data();
    const char* end = first + pending_.size();
    const auto done = static_cast<std::size_t>(unescape_into(first, end - kLongestEscape, end, w) - first);
    if (done >= held) {  // the rest lies in the piece: on from there
      raw.remove_prefix(done - held);
      pending_.clear();
      break;
    }
    pending_.erase(0, done);
    pending_.resize(pending_.size() - joined);
  }
  if (raw.size() > kLongestEscape) {
    const char* end = raw.data() + raw.size();
    raw.remove_prefix(static_cast<std::size_t>(unescape_into(raw.data(), end - kLongestEscape, end, w) - raw.data()));
  }
  pending_.append(raw);
  kept_size_ = static_cast<std::size_t>(w - kept_.data());
  kept_reached();
}

// The kept text has come to kept_size_: its pages are made ready ahead of it.
void StreamedLine::kept_reached() { pages_ahead_.reached(kept_size_); }

// The next bytes of a long text being kept, where no escape is cut before
// them, as far as they are plain going (unescape_plain_blocks): what is held
// of the bytes before them goes first. How many it took.
std::size_t StreamedLine::keep_plain_blocks(std::string_view raw) {
  if (text_size_ <= kShortText || raw.size() < 64) return 0;
  if (kept_.size() < kept_size_ + pending_.size() + kWriteRoom) resize_kept(kept_size_ + pending_.size() + kWriteRoom);
  char* w = kept_.data() + kept_size_;
  const char* end = pending_.data() + pending_.size();
  unescape_into(pending_.data(), end, end, w);
  pending_.clear();
  kept_.resize(static_cast<std::size_t>(w - kept_.data()));
  // Unescaped first where it stays in the nearest cache, then appended: the
  // text itself is written once, with no zeros first.
  constexpr std::size_t kBounce = 16 * 1024;
  alignas(64) char bounce[kBounce + 64];  // each block stores 64 bytes
  std::size_t took = 0;
  while (raw.size() - took >= 64) {
    const std::string_view window = raw.substr(took, kBounce);
    char* b = bounce;
    const std::size_t t = unescape_plain_blocks(window, b);
    const auto size = static_cast<std::size_t>(b - bounce);
    make_kept_room(kept_.size() + size + kWriteRoom);
    kept_.append(bounce, size);
    took += t;
    if (window.size() - t >= 64) break;
  }
  kept_size_ = kept_.size();
  kept_reached();
  text_size_ += took;
  return took;
}

// The text being kept has ended: its last bytes, and it whole.
void StreamedLine::finish_kept() {
  pages_ahead_.stop();  // before the text shrinks or moves
  char* w = kept_.data() + kept_size_;
  const char* end = pending_.data() + pending_.size();
  unescape_into(pending_.data(), end, end, w);
  kept_.resize(static_cast<std::size_t>(w - kept_.data()));
  // The room was made for the rest of the file: a text that ended far short
  // of it is copied to a string of its size, so that a line of many texts
  // does not hold room of many times their size (address space a limit on
  // it refuses). One that filled a good part of its room keeps it; a long
  // one without the pages past its end (those made ready ahead of it among
  // them): copying it would cost about what reading it did.
  const std::size_t size = kept_.size();
  const std::size_t room = kept_.capacity() - size;
  if (room > 8 * size) {
    kept_.shrink_to_fit();
  } else if (size >= (1u << 20) && room > PagesAhead::kStep) {
    give_back_room(kept_);
  }
  pending_.clear();
  kept_texts_.emplace_back(std::move(kept_));
  kept_ = std::string();
}

// Reads text up to its closing quote or the end of the piece; what it passes
// over is kept (or only counted, for a long text) in one go.
void StreamedLine::scan_text(std::string_view& in) {
  std::size_t i = 0;
  std::size_t from = 0;  // what lies before it is kept (or counted) already
  // Where the processor cannot unescape whole blocks, a kept text is read as
  // any other, in pieces as long as they come.
  const bool packed = keeping_text_ && unescapes_plain_blocks();
  std::size_t next_packed = 0;
  bool closed = false;
  while (i < in.size()) {
    if (escape_ == 0 && surrogate_ == 0 && packed && i >= next_packed && in.size() - i >= 64) {
      // A long text kept whole is checked and unescaped in one pass where
      // the processor can: every byte of a message of many megabytes goes
      // through here. Where a block holds what only the byte-by-byte reading
      // takes (a "\u", the end of the text), that reading goes on for a while
      // before the next try, so that a text of many such costs no more.
      if (i > from) keep_raw(in.substr(from, i - from));
      from = i;
      const std::size_t took = keep_plain_blocks(in.substr(i));
      i += took;
      from = i;
      if (took < 256) next_packed = i + 256;
      if (i == in.size()) break;
    }
    if ((escape_ == 0 || escape_ == 1) && surrogate_ == 0) {
      bool escaped = escape_ == 1;
      // While a text is kept, only up to the next try of the packed reading.
      const std::string_view look = packed ? in.substr(i, std::max(next_packed, i + 64) - i) : in.substr(i);
      const std::size_t ran = plain_text_blocks(look, escaped);
      i += ran;
      escape_ = escaped ? 1 : 0;
      if (i == in.size()) break;
      if (look.size() - ran < 64 && look.size() < in.size() - (i - ran)) continue;  // it ran to the try
    }
    if (escape_ != 0 || surrogate_ >= 2) {
      if (!escape_byte(in[i])) return fail();
      ++i;
      continue;
    }
    if (surrogate_ == 1) {  // a high surrogate's low half must follow at once
      if (in[i] != '\\') return fail();
      surrogate_ = 2;
      escape_ = 1;
      ++i;
      continue;
    }
    i += plain_text_prefix(in.substr(i));
    if (i == in.size()) break;
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\\') {
      // The common escapes at once; "\u" and one cut by the piece's end byte by byte.
      const char next = i + 1 < in.size() ? in[i + 1] : 'u';
      if (next == 'n' || next == '"' || next == '\\' || next == 't' || next == 'r' || next == '/' || next == 'b' ||
          next == 'f') {
        i += 2;
        continue;
      }
      escape_ = 1;
      ++i;
      continue;
    }
    if (c < 0x20) return fail();
    closed = true;  // at the closing quote
    break;
  }
  keep_raw(in.substr(from, i - from));
  consume(in, i);
  if (!closed) return;
  consume(in, 1);
  end_text();
}

// One byte of an escape: "\" then one of "\"\\/bfnrtu", "\u" then four hex
// digits; a surrogate pair must be whole.
bool StreamedLine::escape_byte(char c) {
  if (escape_ == 1) {
    if (surrogate_ == 2) {
      if (c != 'u') return false;
      surrogate_ = 3;
      escape_ = 2;
      unit_ = 0;
      return true;
    }
    switch (c) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        escape_ = 0;
        return true;
      case 'u':
        escape_ = 2;
        unit_ = 0;
        return true;
      default:
        return false;
    }
  }
  const int digit = hex_value(c);
  if (digit < 0) return false;
  unit_ = unit_ * 16 + static_cast<std::uint32_t>(digit);
  if (++escape_ < 6) return true;
  escape_ = 0;
  const bool low = unit_ >= 0xDC00 && unit_ <= 0xDFFF;
  if (surrogate_ == 3) {
    surrogate_ = 0;
    return low;
  }
  if (low) return false;
  if (unit_ >= 0xD800 && unit_ <= 0xDBFF) surrogate_ = 1;
  return true;
}

void StreamedLine::end_text() {
  const bool is_short = text_size_ <= kShortText;
  std::uint32_t at = 0, size = kNoKey;
  if (is_short && keeps_next_value()) {
    const std::string text = unescape(text_raw_);
    at = static_cast<std::uint32_t>(arena_.size());
    size = static_cast<std::uint32_t>(text.size());
    arena_ += text;
    if (arena_.size() > kMaxShortTextBytes) {
      mode_ = Mode::too_large;
      return;
    }
  }
  if (text_is_key_) {
    pending_key_at_ = at;
    pending_key_size_ = size;
    mode_ = Mode::colon;
    return;
  }
  const bool kept = !is_short && keeping_text_;
  if (kept) finish_kept();
  keeping_text_ = false;
  const std::uint32_t node = add(is_short ? Kind::text : Kind::long_text);
  if (node != kNotKept) {
    nodes_[node].a = is_short ? at : text_start_;
    nodes_[node].b = is_short ? size : text_size_;
    if (kept) nodes_[node].kept = static_cast<std::uint32_t>(kept_texts_.size() - 1);
  }
  if (mode_ != Mode::too_large) after_value();
}

// ---- Numbers and words ---------------------------------------------------------

// The number's grammar, one state per place: 1 after "-", 2 after a leading
// "0", 3 in the whole part, 4 after ".", 5 in the fraction, 6 after "e", 7
// after the exponent's sign, 8 in the exponent.
void StreamedLine::scan_number(std::string_view& in) {
  while (!in.empty()) {
    const char c = in[0];
    const bool digit = c >= '0' && c <= '9';
    int next = 0;
    switch (number_state_) {
      case 1: next = c == '0' ? 2 : digit ? 3 : -1; break;
      case 2: next = c == '.' ? 4 : (c == 'e' || c == 'E') ? 6 : 0; break;
      case 3: next = digit ? 3 : c == '.' ? 4 : (c == 'e' || c == 'E') ? 6 : 0; break;
      case 4: next = digit ? 5 : -1; break;
      case 5: next = digit ? 5 : (c == 'e' || c == 'E') ? 6 : 0; break;
      case 6: next = (c == '+' || c == '-') ? 7 : digit ? 8 : -1; break;
      case 7: next = digit ? 8 : -1; break;
      case 8: next = digit ? 8 : 0; break;
      default: next = -1;
    }
    if (next < 0) return fail();
    if (next == 0) return end_number();  // `c` belongs to what follows
    number_state_ = next;
    token_ += c;
    consume(in, 1);
    if (token_.size() > kMaxNumberChars) {
      mode_ = Mode::too_large;
      return;
    }
  }
}

// As the tree parser reads numbers: a whole number that fits 64 bits stays one
// (unsigned when it is not negative), anything else is a float, which must be finite.
void StreamedLine::end_number() {
  const bool whole = token_.find_first_of(".eE") == std::string::npos;
  const char* first = token_.data();
  const char* last = first + token_.size();
  Node value;
  value.kind = Kind::float_number;
  bool done = false;
  if (whole && token_[0] != '-') {
    std::uint64_t u = 0;
    if (std::from_chars(first, last, u).ec == std::errc()) {
      value.kind = Kind::unsigned_number;
      value.a = u;
      done = true;
    }
  } else if (whole) {
    std::int64_t i = 0;
    if (std::from_chars(first, last, i).ec == std::errc()) {
      value.kind = Kind::signed_number;
      std::memcpy(&value.a, &i, sizeof i);
      done = true;
    }
  }
  if (!done) {
    const double f = c_locale_strtod(token_);
    if (!std::isfinite(f)) return fail();
    std::memcpy(&value.a, &f, sizeof f);
  }
  const std::uint32_t node = add(value.kind);
  if (node != kNotKept) nodes_[node].a = value.a;
  if (mode_ != Mode::too_large) after_value();
}

void StreamedLine::scan_word(std::string_view& in) {
  while (!in.empty() && word_at_ < word_.size()) {
    if (in[0] != word_[word_at_]) return fail();
    ++word_at_;
    consume(in, 1);
  }
  if (word_at_ < word_.size()) return;
  const std::uint32_t node = add(word_ == "null" ? Kind::null : Kind::boolean);
  if (node != kNotKept) nodes_[node].a = word_ == "true" ? 1 : 0;
  if (mode_ != Mode::too_large) after_value();
}

StreamedLine::Outcome StreamedLine::finish() {
  if (mode_ == Mode::too_large) return Outcome::too_large;
  if (mode_ == Mode::trail && edge_.empty() && utf8_.valid()) return Outcome::object;
  return Outcome::no_object;
}

StreamedLine::Outcome StreamedLine::finish_head() {
  if (mode_ == Mode::failed || mode_ == Mode::too_large || !utf8_.valid_so_far() || nodes_.empty())
    return Outcome::no_object;
  const bool value_cut = (mode_ == Mode::text && !text_is_key_) || mode_ == Mode::number || mode_ == Mode::word;
  if (value_cut && !frames_.empty()) add(Kind::null);
  for (const Frame& frame : frames_) {
    if (frame.node != kNotKept) nodes_[frame.node].end = static_cast<std::uint32_t>(nodes_.size());
  }
  frames_.clear();
  mode_ = Mode::trail;
  return Outcome::object;
}

StreamedValue StreamedLine::root() const { return StreamedValue(*this, 0); }

std::string_view StreamedLine::long_text(const Node& node, std::size_t limit, bool& cut) const {
  return materialised_.emplace_back(long_text_string(node, limit, cut));
}

std::string StreamedLine::long_text_string(const Node& node, std::size_t limit, bool& cut) const {
  if (node.kept < kept_texts_.size() && kept_texts_[node.kept]) {
    // Unescaped as it was read: taken whole, or its head copied.
    std::string& whole = *kept_texts_[node.kept];
    cut = whole.size() > limit;
    if (cut) return std::string(truncate_utf8_bytes(whole, limit));
    std::string text = std::move(whole);
    kept_texts_[node.kept].reset();
    return text;
  }
  // An escape writes at least one byte in at most six: this much of the file
  // holds the first `limit` bytes of the text and a character more.
  const std::uint64_t wanted = limit >= node.b / 6 ? node.b : std::uint64_t{limit} * 6 + 12;
  // Unescaped as it is read, a piece at a time, into the text itself (an
  // escape writes no more than it reads). The pieces go through one buffer
  // kept from text to text: fresh memory costs a page fault for every page
  // first touched.
  constexpr std::size_t kPiece = 1 << 20;
  std::string text;
  text.reserve(static_cast<std::size_t>(wanted) + kWriteRoom);
  ask_for_large_pages(text.data(), text.capacity());
  char* w = text.data();
  raw_.resize(kPiece + kLongestEscape);
  std::size_t held = 0;  // the start of an escape cut by the last piece's end
  for (std::uint64_t read = 0;;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, wanted - read));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(fd_, raw_.data() + held + got, want - got, static_cast<off_t>(node.a + read + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    read += got;
    const char* end = raw_.data() + held + got;
    // The room this piece may write, made as it is written (within what was
    // reserved, so the text stays where it is): the zeros of a resize go
    // where the text is about to be, and no page past its end is touched.
    text.resize(static_cast<std::size_t>(w - text.data()) + held + got + kWriteRoom);
    // A file rewritten under us since reads as what it holds now.
    if (got < want || read >= wanted) {
      unescape_into(raw_.data(), end, end, w);
      break;
    }
    const char* at = unescape_into(raw_.data(), end - std::min(kLongestEscape, held + got), end, w);
    held = static_cast<std::size_t>(end - at);
    std::memmove(raw_.data(), at, held);
  }
  text.resize(static_cast<std::size_t>(w - text.data()));
  cut = text.size() > limit;
  if (cut) text.resize(truncate_utf8_bytes(text, limit).size());
  return text;
}

// ---- Values ----------------------------------------------------------------------

std::optional<std::string_view> StreamedValue::text() const {
  bool cut = false;
  return text_head(std::string_view::npos, cut);
}

std::optional<std::string> StreamedValue::take_text(std::size_t limit, bool& cut) const {
  const StreamedLine::Node& n = node();
  if (n.kind == StreamedLine::Kind::long_text) return line_->long_text_string(n, limit, cut);
  std::optional<std::string_view> text = text_head(limit, cut);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string_view> StreamedValue::text_head(std::size_t limit, bool& cut) const {
  const StreamedLine::Node& n = node();
  if (n.kind == StreamedLine::Kind::text)
    return head_of_text(line_->arena_text(static_cast<std::uint32_t>(n.a), static_cast<std::uint32_t>(n.b)), limit, cut);
  if (n.kind == StreamedLine::Kind::long_text) return line_->long_text(n, limit, cut);
  return std::nullopt;
}

std::optional<bool> StreamedValue::text_is_empty() const {
  const StreamedLine::Node& n = node();
  if (n.kind == StreamedLine::Kind::text) return n.b == 0;
  if (n.kind == StreamedLine::Kind::long_text) return false;
  return std::nullopt;
}

std::optional<StreamedValue> StreamedValue::member(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  std::optional<StreamedValue> found;
  for (std::uint32_t i = index_ + 1; i < node().end; i = line_->nodes_[i].end) {
    const StreamedLine::Node& child = line_->nodes_[i];
    if (child.key_size != StreamedLine::kNoKey && line_->arena_text(child.key_at, child.key_size) == key)
      found = StreamedValue(*line_, i);
  }
  return found;
}

std::optional<std::uint64_t> StreamedValue::whole_non_negative() const {
  const StreamedLine::Node& n = node();
  if (n.kind == StreamedLine::Kind::unsigned_number) return n.a;
  if (n.kind == StreamedLine::Kind::signed_number) {
    std::int64_t i = 0;
    std::memcpy(&i, &n.a, sizeof i);
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<double> StreamedValue::number() const {
  const StreamedLine::Node& n = node();
  switch (n.kind) {
    case StreamedLine::Kind::unsigned_number:
      return static_cast<double>(n.a);
    case StreamedLine::Kind::signed_number: {
      std::int64_t i = 0;
      std::memcpy(&i, &n.a, sizeof i);
      return static_cast<double>(i);
    }
    case StreamedLine::Kind::float_number: {
      double f = 0;
      std::memcpy(&f, &n.a, sizeof f);
      return f;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace mossling
