#pragma once
// TIDEWELL_FAKE_RECORD=<file>: one JSON line per invocation (and per HTTP
// request of a running gateway), so tests can assert exactly what arrived.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tidewell_standin {

// Appends `line` (compact JSON + "\n") with one write; no-op without the knob.
void record_json_line(const nlohmann::json& line);

// {"program":argv[0],"argv":[args...],"stdin":text|null,"cwd":...,"env":{...}}
void record_invocation(int argc, char** argv, const std::optional<std::string>& stdin_text);

}  // namespace tidewell_standin
