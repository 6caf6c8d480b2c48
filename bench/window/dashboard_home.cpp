#include "dashboard_home.hpp"

#include "support/gateway_config.hpp"
#include "support/sandbox.hpp"

namespace mossling::window_bench {

namespace fs = std::filesystem;

fs::path prepare_dashboard_home(const fs::path& home, int port) {
  const fs::path state = home / ".tidewell";
  const fs::path workspace = state / "workspace";
  test::write_file(state / "tidewell.json",
                   test::complete_gateway_config(static_cast<std::uint16_t>(port), workspace).dump(2));
  test::write_file(workspace / "IDENTITY.md", "# Identity\n\nName: Moss\n");
  const fs::path installed = home / ".local" / "bin" / "mossling";
  fs::create_directories(installed.parent_path());
  fs::copy_file(MOSSLING_BIN, installed, fs::copy_options::overwrite_existing);
  fs::create_directories(home / ".local" / "share" / "mossling");
  fs::create_directory_symlink(MOSSLING_TEST_RUNTIMES_DIR, home / ".local" / "share" / "mossling" / "runtimes");
  return installed;
}

}  // namespace mossling::window_bench
