#pragma once
// What the channel commands share: the allow-list normalisation, the
// channel's object in tidewell.json, and the gateway's credentials files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

// One comma-separated text of allowed senders as a list: each piece trimmed
// of Unicode white space; a piece that begins with "+" (a phone number)
// keeps only its "+" signs and ASCII digits; empty pieces dropped. Order and
// duplicates are kept: "+1 (2) 3 , ,+4 5,alice" gives +123, +45, alice.
std::vector<std::string> normalize_allow_list(std::string_view text);

// The string elements of a JSON list, in order (nothing for other values).
std::vector<std::string> text_elements(const json& list);

// The senders as the page shows them: joined by ", ".
std::string join_senders(const std::vector<std::string>& senders);

// home's tidewell.json parsed as JSON5 when it reads, parses and is an
// object; for the read-only checks, which never fail.
std::optional<json> read_channel_config(std::string_view home);

// channels.<name> of a configuration root, for an edit: `channels` is
// created empty when missing, the channel as `created_as` when missing
// (then `*created` is set). Errors: "channels is not an object",
// "channels.<name> is not an object".
Result<json*> channel_entry(json& root, std::string_view name, const json& created_as,
                            bool* created = nullptr);

// home/.tidewell/credentials/telegram-default-allowFrom.json
std::filesystem::path telegram_allow_from_path(std::string_view home);

// home/.tidewell/credentials/whatsapp/default/creds.json
std::filesystem::path whatsapp_creds_path(std::string_view home);

}  // namespace mossling
