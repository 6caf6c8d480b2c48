// tidewell pairing list telegram [--json] | pairing approve telegram <code> [--notify]
//
// Pending requests: ~/.tidewell/credentials/telegram-pairing.json
//   {"version":1,"requests":[{"id":"123456789","code":"K7Q2M9XA","createdAt":"…","lastSeenAt":"…","meta":{…}}]}
// Approved senders: ~/.tidewell/credentials/telegram-default-allowFrom.json
//   {"version":1,"allowFrom":["123456789"]}
#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

namespace {

fs::path credentials_dir(const fs::path& home) { return tidewell_home(home) / "credentials"; }

Result<nlohmann::json> read_store(const fs::path& path, const char* list_key) {
  std::error_code ec;
  nlohmann::json doc = {{"version", 1}, {list_key, nlohmann::json::array()}};
  if (!fs::exists(path, ec)) return doc;
  auto text = read_text(path);
  if (!text) return Err(text.error());
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return Err(fmt::format("Invalid JSON in {}", path.string()));
  if (!parsed.contains(list_key) || !parsed[list_key].is_array()) parsed[list_key] = nlohmann::json::array();
  return parsed;
}

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

int pairing_list(const fs::path& home, bool json) {
  auto store = read_store(credentials_dir(home) / "telegram-pairing.json", "requests");
  if (!store) return err_line(store.error()), 1;
  const nlohmann::json& requests = (*store)["requests"];
  if (json) {
    nlohmann::ordered_json out = {{"channel", "telegram"}, {"requests", nlohmann::ordered_json::parse(requests.dump())}};
    out_line(out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    return 0;
  }
  if (requests.empty()) return out_line("No pending telegram pairing requests."), 0;
  for (const auto& r : requests) {
    out_line(fmt::format("{}  {}", r.value("code", std::string()), r.value("id", std::string())));
  }
  return 0;
}

int pairing_approve(const fs::path& home, const std::string& code) {
  fs::path pending_path = credentials_dir(home) / "telegram-pairing.json";
  FileLock lock(pending_path);
  auto pending = read_store(pending_path, "requests");
  if (!pending) return err_line(pending.error()), 1;
  auto& requests = (*pending)["requests"];
  auto match = std::find_if(requests.begin(), requests.end(), [&](const nlohmann::json& r) {
    return r.is_object() && r.contains("code") && r["code"].is_string() && upper(r["code"].get<std::string>()) == upper(code);
  });
  if (code.empty() || match == requests.end()) {
    err_line(fmt::format("No pending pairing request found for code: {}", code));
    return 1;
  }
  nlohmann::json id_value = match->value("id", nlohmann::json());
  std::string id = id_value.is_string() ? id_value.get<std::string>() : id_value.dump();

  fs::path allow_path = credentials_dir(home) / "telegram-default-allowFrom.json";
  auto allow = read_store(allow_path, "allowFrom");
  if (!allow) return err_line(allow.error()), 1;
  auto& list = (*allow)["allowFrom"];
  if (std::find(list.begin(), list.end(), nlohmann::json(id)) == list.end()) list.push_back(id);
  if (auto r = write_json_file(allow_path, *allow, 0600); !r) return err_line(r.error()), 1;
  requests.erase(match);
  if (auto r = write_json_file(pending_path, *pending, 0600); !r) return err_line(r.error()), 1;
  out_line(fmt::format("Approved telegram sender {}.", id));
  return 0;
}

}  // namespace

int run_pairing(const Args& args) {
  auto home = home_dir();
  if (!home) return err_line(home.error()), 1;
  if (args.size() >= 2 && args[0] == "list" && args[1] == "telegram") return pairing_list(*home, has_flag(args, "--json"));
  if (args.size() >= 3 && args[0] == "approve" && args[1] == "telegram") return pairing_approve(*home, args[2]);
  if (args.size() >= 2 && args[1] != "telegram") return err_line(fmt::format("Unsupported channel: {}", args[1])), 1;
  err_line("Usage: tidewell pairing list telegram [--json] | tidewell pairing approve telegram <code> [--notify]");
  return 1;
}

}  // namespace tidewell_standin
