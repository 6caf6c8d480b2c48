#pragma once
// The subcommands of the `tidewell` program. Each takes the words after its
// own name and answers the process exit status.
#include <string>
#include <vector>

namespace tidewell_standin {

using Args = std::vector<std::string>;

int run_config(const Args& args);    // config get <key> | config set <key> <value>
int run_gateway(const Args& args);   // gateway | gateway restart
int run_health(const Args& args);    // health [--json]
int run_chat(const Args& args, const std::string& message);  // [--session <key>], message from stdin
int run_channels(const Args& args);  // channels add | login | logout
int run_pairing(const Args& args);   // pairing list | approve
int run_version();                   // --version
int run_setup(const Args& args);     // setup [--workspace <dir>]
int run_onboard(const Args& args);   // onboard --install-daemon | --non-interactive --<p>-api-key <k>
int run_models(const Args& args);    // models set | status | auth paste-token | auth login
int run_plugins(const Args& args);   // plugins enable <name>
int run_skills(const Args& args);    // skills list
int run_memory(const Args& args);    // memory search <query> [--json] [--max-results <n>]

// Shared by the subcommands.
void out_line(const std::string& text);  // stdout + "\n"
void err_line(const std::string& text);  // stderr + "\n"
// The value of "--name value" or "--name=value" in args, if present.
bool flag_value(const Args& args, const std::string& name, std::string& value);
bool has_flag(const Args& args, const std::string& name);

}  // namespace tidewell_standin
