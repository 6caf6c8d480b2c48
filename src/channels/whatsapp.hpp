#pragma once
// The gateway's WhatsApp channel: whether it is linked, the login run in the
// background with its output streamed to the page, stopping it, and the same
// login handed to a Terminal window.
//
// A login reports through three events: whatsapp-output (one per output
// line, the line plus "\n"), then whatsapp-done (its exit status, 1 when a
// signal ended it) or whatsapp-error (it could not be prepared, started or
// waited for).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command.hpp"
#include "core/json.hpp"

namespace mossling {

struct WhatsAppLoginPid;

inline constexpr std::string_view kWhatsAppOutputEvent = "whatsapp-output";
inline constexpr std::string_view kWhatsAppDoneEvent = "whatsapp-done";
inline constexpr std::string_view kWhatsAppErrorEvent = "whatsapp-error";

// {"linked": bool, "allowFrom": "a, b"}. Linked: the credentials file is a
// regular file (links followed) of at least 2 bytes. allowFrom, only when
// linked: the string elements of channels.whatsapp.allowFrom.
ordered_json check_whatsapp_linked(std::string_view home);

// The configuration a login needs: the whatsapp plugin entry on,
// channels.whatsapp present (dmPolicy "allowlist" when created), and each
// sender appended to its allowFrom list unless already there. Answers
// whether anything changed (the caller writes only then).
Result<bool> prepare_whatsapp_config(json& root, const std::vector<std::string>& senders);

// A login asked for: noted in the app's WhatsAppLoginPid from the call on,
// so that a stop before its shell runs still ends it. Answers its id.
std::uint64_t note_whatsapp_login(WhatsAppLoginPid& logins);

// The stop: SIGTERM to the group of every running login; the others, noted
// and not yet running, end as soon as their shell runs. Logins noted later
// are not touched.
void stop_whatsapp_logins(WhatsAppLoginPid& logins);

// The whole login noted as `login`, blocking until it has ended; reports
// through the events only. The login's shell leads its own process group,
// whose id is kept with the login's note while it runs; the note goes when
// the login has ended (or could not start). Answers whether the login ended
// with success.
bool run_whatsapp_login_body(const std::shared_ptr<AppHandle>& app, std::string allow_from, std::uint64_t login);

// One WhatsApp set-up for home's tidewell.json: the configuration prepared
// for `senders` (as prepare_whatsapp_config does), then `login`, blocking
// until it has ended; `login` answers whether it ended with success. A login
// after which the account is not linked (it was stopped or failed, and
// wrote no new credentials) puts back what the preparation changed, where it is
// still as it was left and no later login has taken it over.
void run_whatsapp_setup(std::string_view home, const std::function<bool()>& login,
                        const std::vector<std::string>& senders);

namespace commands {
Result<ordered_json> check_whatsapp_linked(CommandContext& ctx);
Result<void> run_whatsapp_login(CommandContext& ctx);
Result<void> stop_whatsapp_login(CommandContext& ctx);
Result<ordered_json> launch_terminal_whatsapp_login(CommandContext& ctx);
}  // namespace commands

}  // namespace mossling
