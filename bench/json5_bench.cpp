// The JSON5 reader against nlohmann's strict parser on the same ~1 MB
// configuration-like tree. Each benchmark reports "vs_nlohmann": its time per
// parse divided by BM_NlohmannStrict's in the same run (goal: below 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json5.hpp"

namespace mossling {
namespace {

json make_tree() {
  json root = json::object();
  root["gateway"] = {{"port", 18789}, {"bind", "loopback"}, {"auth", {{"mode", "token"}, {"token", std::string(64, 'f')}}}};
  json agents = json::array();
  for (int i = 0; i < 1400; ++i) {
    // nlohmann makes a braced list an object only if each element is a two-element array starting
    // with a string. So model becomes an object, while fallbacks, two plain strings, becomes an
    // array.
    agents.push_back({{"id", fmt::format("agent-{}", i)},
                      {"name", fmt::format("Helper number {} with a longer display name", i)},
                      {"model", {{"primary", "provider/model-large"}, {"fallbacks", {"provider/model-small", "other/model"}}}},
                      {"workspace", fmt::format("/home/user/.tidewell/workspace-{}", i)},
                      {"temperature", 0.25 + i % 7 * 0.1},
                      {"maxTokens", 4096 + i},
                      {"enabled", i % 3 != 0},
                      {"tools", {{"allow", {"read", "write", "exec"}}, {"deny", json::array()}}},
                      {"description", "An agent that answers questions about the user's notes, calendar and files."}});
  }
  root["agents"] = {{"list", agents}};
  json skills = json::object();
  // The key is padded on the left with x to 40 characters, so its length is the same for each
  // skill: i = 7 gives sk-, 39 x and a 7.
  for (int i = 0; i < 400; ++i)
    skills[fmt::format("skill_{}", i)] = {{"enabled", i % 2 == 0}, {"env", {{"API_KEY", fmt::format("sk-{:x>40}", i)}}}};
  root["skills"] = {{"entries", skills}};
  return root;
}

// The same tree in the forms people write by hand: comments, unquoted keys,
// single quotes, trailing commas.
void write_json5(const json& v, std::string& out, int depth) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  if (v.is_object()) {
    // The line break ends the comment; without it the first member would be swallowed.
    out += "{ // section\n";
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Keys go out bare, which works because make_tree uses only identifiers as keys; one such as
      // agent-1 would need quotes.
      out.append(indent).append("  ").append(it.key()).append(": ");
      write_json5(it.value(), out, depth + 1);
      out += ",\n";
    }
    out.append(indent).append("}");
  } else if (v.is_array()) {
    out += "[\n";
    for (const auto& item : v) {
      out.append(indent).append("  ");
      write_json5(item, out, depth + 1);
      // The last item gets a comma too. An empty array such as deny gets none, as JSON5 does not
      // allow a lone comma.
      out += ",\n";
    }
    out.append(indent).append("]");
  } else if (v.is_string()) {
    out += '\'';
    for (char c : v.get_ref<const std::string&>()) {
      // Only the quote and the backslash are escaped, which is enough for make_tree's strings; a
      // line break would come out raw and make the literal invalid.
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    out += '\'';
  } else {
    out += v.dump();
  }
}

struct Documents {
  std::string strict;
  std::string json5;
  std::string late_json5;  // strict until a trailing comma at the very end
};

// BM_NlohmannStrict's time per parse once it has run; before that (or when it
// is filtered out) a quick measurement of the same parse.
double g_nlohmann_ns = 0;

// Returns the median, so a few slow samples hardly move it: with 21 reps it is index 10 of the
// sorted times. reps must be at least 1, or there is no element to return.
double time_per_parse_ns(const std::string& text, int reps) {
  std::vector<double> samples;
  for (int i = 0; i < reps; ++i) {
    auto start = std::chrono::steady_clock::now();
    json j = json::parse(text);
    benchmark::DoNotOptimize(j);
    samples.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

const Documents& documents() {
  static const Documents docs = [] {
    Documents d;
    json tree = make_tree();
    d.strict = tree.dump(2);
    write_json5(tree, d.json5, 0);
    d.late_json5 = d.strict;
    // dump puts no line break after the last brace, so this removes exactly that brace. A strict
    // parse then fails only at the new final brace, after reading all the rest.
    d.late_json5.pop_back();  // the closing brace
    d.late_json5.append(",}");
    return d;
  }();
  return docs;
}

void run(benchmark::State& state, const std::string& text, bool own_reader) {
  const Documents& d = documents();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (own_reader) {
      auto r = parse_json5(text);
      if (!r.ok()) state.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    } else {
      json j = json::parse(text);
      benchmark::DoNotOptimize(j);
    }
  }
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
  double per_parse = ns / static_cast<double>(state.iterations());
  // The library may call a benchmark again with more iterations, so the last call's time stays
  // here. For the strict parser itself the ratio below is therefore 1.
  if (!own_reader) g_nlohmann_ns = per_parse;
  // Zero means no baseline yet. The fallback is stored, so later benchmarks in the run divide by
  // the same value.
  if (g_nlohmann_ns == 0) {
    time_per_parse_ns(d.strict, 5);  // warm the caches and the allocator
    g_nlohmann_ns = time_per_parse_ns(d.strict, 21);
  }
  state.counters["vs_nlohmann"] = per_parse / g_nlohmann_ns;
}

void BM_NlohmannStrict(benchmark::State& state) { run(state, documents().strict, false); }
void BM_Json5OnStrictText(benchmark::State& state) { run(state, documents().strict, true); }
void BM_Json5OnJson5Text(benchmark::State& state) { run(state, documents().json5, true); }
void BM_Json5OnLateJson5Form(benchmark::State& state) { run(state, documents().late_json5, true); }

// Registered first, since benchmarks run in registration order by default: the others then find
// its time already stored.
BENCHMARK(BM_NlohmannStrict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json5OnStrictText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json5OnJson5Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json5OnLateJson5Form)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mossling
