#pragma once
// The start-up threads and task this build has, taken from the areas; an
// empty hook starts nothing.
#include "app/startup.hpp"

namespace mossling {

StartupHooks startup_hooks();

}  // namespace mossling
