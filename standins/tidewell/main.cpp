// The stand-in Tidewell gateway: one program with the gateway's command line.
// Test knobs and files: see README.md beside this file.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "commands.hpp"
#include "gateway_log.hpp"
#include "recording.hpp"

namespace tidewell_standin {

void out_line(const std::string& text) { write_fd(1, text + "\n"); }
void err_line(const std::string& text) { write_fd(2, text + "\n"); }

bool flag_value(const Args& args, const std::string& name, std::string& value) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name && i + 1 < args.size()) {
      value = args[i + 1];
      return true;
    }
    if (args[i].rfind(name + "=", 0) == 0) {
      value = args[i].substr(name.size() + 1);
      return true;
    }
  }
  return false;
}

bool has_flag(const Args& args, const std::string& name) {
  for (const auto& a : args) {
    if (a == name) return true;
  }
  return false;
}

namespace {

constexpr const char* kUsage =
    "Usage: tidewell <command>\n"
    "  config get <key> | config set <key> <value>\n"
    "  gateway | gateway restart\n"
    "  health [--json]\n"
    "  --version | setup [--workspace <dir>] | onboard --install-daemon\n"
    "  onboard --non-interactive --<provider>-api-key <key>\n"
    "  models set <ref> | models status | models auth paste-token|login --provider <p>\n"
    "  plugins enable <name>\n"
    "  skills list\n"
    "  memory search <query> [--json] [--max-results <n>]\n"
    "  channels add --channel telegram --account <id> --name <name> --token <token>\n"
    "  channels login --channel whatsapp | channels logout --channel <telegram|whatsapp>\n"
    "  pairing list telegram [--json] | pairing approve telegram <code> [--notify]\n"
    "  printf '%s\\n' '<message>' | tidewell [--session <key>]   (one-shot chat)\n";

int dispatch(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  std::string word = args.empty() ? std::string() : args[0];
  Args rest(args.begin() + (args.empty() ? 0 : 1), args.end());

  // No subcommand word: one-shot chat with the message on standard input.
  if (word.empty() || word.rfind("--session", 0) == 0) {
    if (word.empty() && ::isatty(0)) {
      record_invocation(argc, argv, std::nullopt);
      write_fd(2, kUsage);
      return 1;
    }
    std::string message((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    record_invocation(argc, argv, message);
    return run_chat(args, message);
  }

  record_invocation(argc, argv, std::nullopt);
  if (word == "config") return run_config(rest);
  if (word == "gateway") return run_gateway(rest);
  if (word == "health") return run_health(rest);
  if (word == "channels") return run_channels(rest);
  if (word == "pairing") return run_pairing(rest);
  if (word == "--version") return run_version();
  if (word == "setup") return run_setup(rest);
  if (word == "onboard") return run_onboard(rest);
  if (word == "models") return run_models(rest);
  if (word == "plugins") return run_plugins(rest);
  if (word == "skills") return run_skills(rest);
  if (word == "memory") return run_memory(rest);
  if (word == "help" || word == "--help" || word == "-h") {
    write_fd(1, kUsage);
    return 0;
  }
  err_line(fmt::format("error: unknown command '{}'", word));
  return 1;
}

}  // namespace
}  // namespace tidewell_standin

int main(int argc, char** argv) {
  // A reader that went away must not kill the gateway in the middle of a write.
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  // A configuration of an unexpected shape answers as an error, never as an
  // abort with a core dump.
  try {
    return tidewell_standin::dispatch(argc, argv);
  } catch (const std::exception& e) {
    tidewell_standin::err_line(fmt::format("error: {}", e.what()));
    return 1;
  }
}
