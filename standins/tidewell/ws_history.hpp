#pragma once
// chat.history: a session's entries read back from its transcript, the newest
// `limit` of them (at most 1,000), oldest first, in the shape the knobs ask
// for. Seeding writes entries of any shape into the same transcript.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace tidewell_standin {

inline constexpr long long kMaxHistoryEntries = 1000;

// {"sessionKey": canonical key, "messages": [...]}; an unknown session has none.
nlohmann::json read_history(const std::filesystem::path& state_dir, const std::string& session_key, long long limit);

// Appends each entry as a transcript line whose message is the entry (the
// inner object of a wrapped {"message": {...}} entry). An entry without a
// timestamp reads back with the line's ISO 8601 time.
mossling::Result<int> seed_history(const std::filesystem::path& state_dir, const std::string& session_key,
                                   const nlohmann::json& entries);

}  // namespace tidewell_standin
