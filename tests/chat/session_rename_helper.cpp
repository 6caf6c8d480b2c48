// A second application process for the two-process tests of the session index:
// renames the sessions "<prefix>0" .. "<prefix><count - 1>" of the main agent,
// each to "label-<key>", under the HOME of its environment.
//
//   session_rename_helper <prefix> <count>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chat/session_edit.hpp"
#include "core/env.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  mossling::Result<mossling::EnvSnapshot> snap = mossling::read_env_snapshot();
  if (!snap) return 2;
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    const std::string key = argv[1] + std::to_string(i);
    mossling::Result<void> renamed = mossling::rename_session(*snap, "main", key, "label-" + key);
    if (!renamed) {
      std::fprintf(stderr, "%s: %s\n", key.c_str(), renamed.error().c_str());
      return 1;
    }
  }
  return 0;
}
