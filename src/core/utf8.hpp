#pragma once
// UTF-8 helpers. A "character" is a Unicode scalar value.
#include <cstddef>
#include <string>
#include <string_view>

namespace mossling {

bool is_valid_utf8(std::string_view bytes);

// is_valid_utf8 for bytes that arrive in pieces (blocks of a file): a
// character may begin in one piece and end in the next.
class Utf8Check {
 public:
  void feed(std::string_view piece);
  // Everything fed so far is UTF-8 and no character is left unfinished.
  bool valid() const { return !bad_ && pending_.empty(); }
  // Nothing fed so far is ill-formed; the last character may be unfinished
  // (for bytes cut off at some place).
  bool valid_so_far() const { return !bad_; }
  // Something fed so far is not UTF-8, whatever may follow.
  bool bad() const { return bad_; }

 private:
  std::string pending_;  // the start of a character cut by the end of a piece
  bool bad_ = false;
};

// Every ill-formed sequence replaced by U+FFFD, one per maximal subpart (the
// Unicode recommendation, as browsers decode).
std::string utf8_lossy(std::string_view bytes);

// The longest prefix of at most max_bytes bytes that ends at a character
// boundary (s is valid UTF-8).
std::string_view truncate_utf8_bytes(std::string_view s, std::size_t max_bytes);

// The first n characters of s (all of s when it has fewer).
std::string_view take_chars(std::string_view s, std::size_t n);

// The number of characters (an ill-formed subpart counts as one).
std::size_t count_chars(std::string_view s);

// "line L column C" of the byte at `offset`: lines counted from 1 at each
// line feed, columns in characters from 1.
std::string line_column_text(std::string_view text, std::size_t offset);

void append_utf8(std::string& out, char32_t cp);

struct DecodedChar {
  char32_t cp;       // U+FFFD when !valid
  std::size_t size;  // bytes taken: the sequence, or the maximal subpart (>= 1)
  bool valid;
};

// Decodes the character starting at s[0]; s must not be empty.
DecodedChar decode_utf8(std::string_view s);

// Iterates the characters of a UTF-8 text:
//   for (char32_t c : Utf8Chars(text)) ...
class Utf8Chars {
 public:
  explicit Utf8Chars(std::string_view s) : s_(s) {}

  class iterator {
   public:
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(std::string_view s, std::size_t pos) : s_(s), pos_(pos) { load(); }
    char32_t operator*() const { return cur_.cp; }
    iterator& operator++() {
      pos_ += cur_.size;
      load();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return pos_ == o.pos_; }
    // Byte offset of the current character in the text.
    std::size_t offset() const { return pos_; }
    std::size_t size() const { return cur_.size; }

   private:
    void load() {
      if (pos_ < s_.size()) cur_ = decode_utf8(s_.substr(pos_));
    }
    std::string_view s_;
    std::size_t pos_ = 0;
    DecodedChar cur_{0, 0, true};
  };

  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};

}  // namespace mossling
