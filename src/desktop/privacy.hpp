#pragma once
// Privacy permissions that gateway skills need: resetting this application's
// recorded decisions with tccutil, and telling whether it may automate
// another application (the system's own answer first, then the user's TCC
// database read with sqlite3).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command.hpp"
#include "app/command_result.hpp"

namespace mossling {

// Whether `name` may be handed to tccutil: not empty, ASCII letters and digits.
bool is_valid_tcc_service(std::string_view name);

// The two resets run, first failure answered; rejects an invalid name.
Result<CommandResult> reset_tcc_permission(std::string_view tcc_service);

// The system's own automation check: 0 when permitted, else its status.
using NativeAutomationCheck = std::function<int(std::string_view target_bundle_id)>;

// This platform's: it keeps no such record, so the answer is never 0.
int native_automation_status(std::string_view target_bundle_id);

// home/Library/Application Support/com.apple.TCC/TCC.db
std::filesystem::path tcc_database_path(std::string_view home);

// Whether the TCC database (under HOME) grants Apple Events to the target.
bool check_tcc_db(std::string_view target_bundle_id);

CommandResult check_automation_permission(std::string_view target_bundle_id,
                                          const NativeAutomationCheck& native = native_automation_status);

namespace commands {
Result<ordered_json> reset_tcc_permission(CommandContext& ctx);
Result<ordered_json> check_automation_permission(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
