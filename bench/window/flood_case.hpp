#pragma once
// The window benchmark's flood case: a reply of very many tiny deltas, as
// fast a gateway as there may be, on both chat paths.
#include <filesystem>

namespace mossling::window_bench {

// The stand-in gateway streams 175,000 one-character deltas a second for
// 115 s, once to the page's own gateway connection and once through the
// backend's HTTP relay. Throughout, the page is asked to answer a probe
// (goal: within 100 ms each time), and the web process's memory is taken
// (goal: at most 1.5 times what it was before the stream); at the end the
// reply on screen must be exactly the text sent. Prints its figures; 0 when
// it ran.
int flood_case(const std::filesystem::path& scratch);

}  // namespace mossling::window_bench
