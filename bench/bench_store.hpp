#pragma once
// What the chat benchmarks share: one temporary HOME for the whole run
// (removed at exit) and gateway state directories written by the stand-in's
// fixture generator.
#include <filesystem>
#include <string>
#include <vector>

namespace mossling::bench {

// Created on first use; HOME points at it from then on.
const std::filesystem::path& bench_home();

// Runs tidewell-fixtures for `state_dir` with the options in `extra`.
void write_store(const std::filesystem::path& state_dir, const std::vector<std::string>& extra);

}  // namespace mossling::bench
