#pragma once
// How wide the vector instructions are that the scans of long data use (the
// text of a transcript's long lines, its UTF-8 check), chosen once from what
// the processor has. Each scan has a form for each width; a test narrows the
// width to read every form on a machine that has the widest.
namespace mossling {

enum class VectorWidth : int {
  basic = 0,   // what every processor of the build's kind has (SSE2 on x86-64), or none
  avx2 = 1,    // 32 bytes per compare
  avx512 = 2,  // 64 bytes, and bytes packed together (VBMI2)
};

VectorWidth vector_width();

// At most `most` from now on (for tests); vector_width() again for no limit.
void narrow_vector_width(VectorWidth most);

}  // namespace mossling
