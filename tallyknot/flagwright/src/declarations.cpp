/*
 * Reports on stderr which declaration was read before being bound, then aborts the process, so
 * control never returns to the reader.
 */
#include "flagwright/declarations.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace flagwright::detail {

void unbound_read(std::string_view declaration, const std::string& type_name) {
  std::fputs(fmt::format("Flagwright {} '{}' accessed before being bound\n", declaration, type_name).c_str(),
             stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace flagwright::detail
