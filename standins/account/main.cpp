// mossling-account: the stand-in vendor account service on 127.0.0.1.
//
//   mossling-account [--port N] [--snapshot-dir DIR]
//
// Prints "listening on http://127.0.0.1:<port>" once it accepts connections
// (--port 0 or no --port picks a free port), then one line per request.
//
// The snapshot it packs: --snapshot-dir, else the skills-hub folder beside the
// program (where the install puts the program's own catalogue), else the
// fixture of the source tree the build names.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "server.hpp"
#include "service_state.hpp"

#ifndef ACCOUNT_STANDIN_SNAPSHOT_DIR
#define ACCOUNT_STANDIN_SNAPSHOT_DIR ""
#endif

namespace {

std::filesystem::path default_snapshot_dir() {
  std::error_code ec;
  const std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "skills-hub";
  if (!ec && std::filesystem::is_directory(beside, ec)) return beside;
  return ACCOUNT_STANDIN_SNAPSHOT_DIR;
}

}  // namespace

int main(int argc, char** argv) {
  mossling::ignore_sigpipe();
  unsigned long port = 0;
  account_standin::ServiceSettings settings{default_snapshot_dir()};
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--snapshot-dir" && i + 1 < argc) {
      settings.snapshot_dir = argv[++i];
    } else {
      std::cerr << "usage: mossling-account [--port N] [--snapshot-dir DIR]\n";
      return 2;
    }
  }
  if (port > 65535) {
    std::cerr << "mossling-account: port out of range\n";
    return 2;
  }
  account_standin::ServiceState state;
  state.tokens.add_defaults();
  account_standin::AccountServer server(settings, state);
  if (std::string err = server.bind(static_cast<std::uint16_t>(port)); !err.empty()) {
    std::cerr << "mossling-account: " << err << "\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << server.port() << std::endl;
  server.run();
}
