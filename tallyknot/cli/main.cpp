// tallyknot: manage reminders from the terminal.

#include <string>
#include <vector>

#include "cli/command_context.hpp"
#include "cli/command_router.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  tallyknot::CommandRouter router{tallyknot::CommandContext::forProcess()};
  return router.run(std::move(arguments));
}
