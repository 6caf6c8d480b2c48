#pragma once
// Programs the setup suites put on the sandbox's PATH: the stand-in gateway
// and the shared fakes of standins/bin.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/sandbox.hpp"

namespace mossling::test {

// Links the stand-in `tidewell` into the sandbox's bin folder.
inline void use_standin_tidewell(Sandbox& sandbox) {
  std::filesystem::create_symlink(TIDEWELL_BIN, sandbox.bin() / "tidewell");
}

// Links the shared fake `name` into the sandbox's bin folder.
inline void use_shared_fake(Sandbox& sandbox, std::string_view name) {
  std::filesystem::create_symlink(std::filesystem::path(MOSSLING_TEST_FAKES_DIR) / name,
                                  sandbox.bin() / std::string(name));
}

}  // namespace mossling::test
