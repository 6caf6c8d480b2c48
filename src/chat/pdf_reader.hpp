#pragma once
// The boundary between the program and its PDF reader, a small program of
// its own ("mossling-pdf-reader", beside the program in <prefix>/lib/mossling).
// A document from outside can unpack to gigabytes or keep the reader busy for
// minutes; in a process of its own the reader has a memory limit, can be
// stopped at any point (inside a page too), and takes nothing of the
// program's with it when it fails.
//
//   mossling-pdf-reader <max text bytes> <max memory bytes, 0: none>
//
// reads the document on standard input and writes the text of its pages,
// pages separated by an empty line, on standard output, at most the given
// number of bytes (cut at a character). The exit code says how it went.
#include <string_view>

namespace mossling::pdf_reader {

inline constexpr std::string_view kProgram = "mossling-pdf-reader";

enum Exit : int {
  kRead = 0,         // the text, whole
  kReadCut = 1,      // the text, cut at the limit
  kUsage = 2,        // the arguments were not understood
  kDamaged = 10,     // not a PDF the reader can open
  kLocked = 11,      // protected by a password
  kOutOfMemory = 12, // the document needs more memory than the limit
  kNoInput = 13,     // the document could not be read from standard input
};

}  // namespace mossling::pdf_reader
