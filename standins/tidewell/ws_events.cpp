/*
 * Prepares WebSocket frames for sending and logging, and keeps a bounded log in memory. Redaction
 * and digests are separate steps that the caller applies before add(), which stores an entry as
 * given apart from its time. The log's mutex covers its three methods, and readers get a copy.
 */
#include "ws_events.hpp"

#include "knobs.hpp"
#include "ws_device_auth.hpp"

namespace tidewell_standin {

namespace {

void redact_member(nlohmann::json& parent, const char* object, const char* field) {
  if (!parent.is_object()) return;
  auto it = parent.find(object);
  if (it == parent.end() || !it->is_object() || !it->contains(field)) return;
  (*it)[field] = "<redacted>";
}

}  // namespace

std::string frame_text(const nlohmann::json& value) {
  // The default error handler throws on invalid UTF-8; this one writes a replacement character, so
  // a broken string cannot stop a frame.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The frame is taken by value, so the caller's own copy keeps its credentials.
nlohmann::json redact_frame(nlohmann::json frame) {
  if (!frame.is_object()) return frame;
  // A request frame carries them in params; bare connect params carry them at the top.
  nlohmann::json* params = &frame;
  if (frame.contains("params") && frame["params"].is_object()) params = &frame["params"];
  redact_member(*params, "auth", "token");
  redact_member(*params, "auth", "password");
  redact_member(*params, "device", "signature");
  return frame;
}

nlohmann::json credential_digests(const nlohmann::json& params) {
  nlohmann::json out = nlohmann::json::object();
  auto auth = params.find("auth");
  if (auth == params.end() || !auth->is_object()) return out;
  for (const char* field : {"token", "password"}) {
    auto it = auth->find(field);
    // Fields that are not strings are left out, so a missing digest can also mean a value of the
    // wrong type.
    if (it != auth->end() && it->is_string()) out[field] = sha256_hex(it->get<std::string>()).substr(0, 12);
  }
  return out;
}

void FrameLog::add(nlohmann::json entry) {
  entry["at"] = now_ms();
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
  // Each call adds one entry, so dropping one from the front is enough to hold the bound.
  if (entries_.size() > kMaxEntries) entries_.pop_front();
}

nlohmann::json FrameLog::snapshot() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : entries_) out.push_back(e);
  return out;
}

void FrameLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

}  // namespace tidewell_standin
