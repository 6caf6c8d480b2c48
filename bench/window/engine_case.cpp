/*
 * Times the interface's own text readers in the window's script engine, apart from the rest of the
 * program. It builds a page from the interface's modules, puts the texts beside it as JSON, runs
 * the page in a separate program and reads one JSON object per line of its output. Each text comes
 * in a size and its double, so the report can show how the time grows: a ratio near 2 is linear,
 * near 4 quadratic.
 */
#include "engine_case.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chat_fixture.hpp"
#include "core/child_process.hpp"
#include "core/json.hpp"
#include "measure.hpp"
#include "support/sandbox.hpp"

namespace mossling::window_bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A unit repeated to exactly `size` characters (each unit is ASCII), with `tail` after it.
std::string repeated(const std::string& unit, std::size_t size, const std::string& tail = "") {
  std::string text;
  while (text.size() + unit.size() <= size - tail.size()) text += unit;
  // Blanks fill what no whole unit fits into, and the tail is counted in `size`. For 25,000 and
  // the 16 characters of "[Replying to a]\n", 1,562 units make 24,992 and 8 blanks follow. `size`
  // must not be below the tail's length, as the subtraction is unsigned.
  text.append(size - tail.size() - text.size(), ' ');
  return text + tail;
}

struct Hostile {
  const char* name;
  // Names the reader the text is meant for; it goes into the page's inputs, and head_of chooses
  // the opening by it.
  const char* reader;
  std::string unit;
  std::string tail;
};

// Texts built to make a backtracking pattern rescan the rest of the text
// from each of many starting points: for the message parser (the markers
// of a queued message, a system line, a metadata block, a reply or quote,
// an attached or embedded file) and the other readers of outside text.
const std::vector<Hostile>& hostile_inputs() {
  // The tails are there for patterns that match the long run and then fail at what follows it,
  // which is what sets off the rescans.
  static const std::vector<Hostile> inputs = {
      {"blank lines", "message", "\n", "x"},
      {"reply heads without a close", "message", "[Replying to a]\n", ""},
      {"quote heads without a close", "message", "[Quoting a]\n", ""},
      {"embedded file heads without a close", "message", "<file name=\"a\" mime=\"b\">\n", ""},
      {"system heads without a bracket", "message", "System: [", ""},
      {"file-attached heads without a bracket", "message", "[file attached: ", ""},
      {"a metadata header of openings", "message", "(untrusted", ""},
      {"starred path heads in a reply", "starred", "*/", ""},
      {"an identity value after blanks", "identity", " ", "\u2028"},
      {"a release-note heading after blanks", "notes", " ", "a\u2028"},
  };
  return inputs;
}

// The head each reader needs before the repeated unit.
std::string head_of(const Hostile& h) {
  // Made a std::string so that the characters are compared and not the pointers.
  if (std::string(h.reader) == "identity") return "**Name:**";
  if (std::string(h.reader) == "notes") return "##";
  // Known by its unit, since its reader is "message" like that of several texts that need no head.
  if (h.unit == "(untrusted") return "A";
  return "";
}

// The second has to be twice the first for the ratio to mean anything. report() looks these sizes
// up as "25000" and "50000", so a change here needs one there.
constexpr std::size_t kHostileSizes[] = {25'000, 50'000};
// Versions of each Markdown text, each drawn once.
constexpr int kVersions = 5;

json page_inputs() {
  json hostile = json::array();
  for (const Hostile& h : hostile_inputs()) {
    json texts = json::object();
    for (std::size_t size : kHostileSizes) {
      const std::string head = head_of(h);
      // The head's length is taken off first, so head, units, blanks and tail together come to
      // `size`.
      texts[std::to_string(size)] = head + repeated(h.unit, size - head.size(), h.tail);
    }
    hostile.push_back({{"name", h.name}, {"reader", h.reader}, {"texts", texts}});
  }
  // Each text in a few versions that share no block: every drawing is a first one.
  const auto versions = [](const std::function<std::string(int)>& make) {
    json list = json::array();
    // The versions number their sections from 1, 100,001, 200,001 and so on; the gap has to stay
    // larger than the number of sections in one text, or two versions would share blocks.
    for (int v = 0; v < kVersions; ++v) list.push_back(make(1 + v * 100'000));
    return list;
  };
  json markdown = json::array();
  for (std::size_t kb : {10, 20}) {
    // The 2x text of the 10 KB row is as long as the 1x text of the 20 KB row, so the two rows can
    // be checked against each other.
    markdown.push_back({{"name", fmt::format("{} KB reply with code, tables and lists", kb)},
                        {"texts",
                         {{"1x", versions([&](int first) { return markdown_reply(kb * 1000, first); })},
                          {"2x", versions([&](int first) { return markdown_reply(2 * kb * 1000, first); })}}}});
  }
  markdown.push_back({{"name", "90 KB code fence"},
                      {"texts",
                       {{"1x", versions([](int first) { return code_fence_reply(90'000, first); })},
                        {"2x", versions([](int first) { return code_fence_reply(180'000, first); })}}}});
  return {{"hostile", hostile}, {"markdown", markdown}};
}

// Runs a program to its end; its standard output.
Result<std::string> output_of(const std::vector<std::string>& argv, std::optional<std::string> cwd,
                              std::chrono::minutes limit) {
  // Both streams are piped, so on failure the program's error output can become the message. A
  // program that could not start, ran past the limit or ended without success gives an error, and
  // its standard output is then dropped.
  SpawnOptions options;
  options.argv = argv;
  options.cwd = std::move(cwd);
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::pipe;
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return Err{child.error()};
  Result<ChildOutput> done = child->communicate({.deadline = std::chrono::steady_clock::now() + limit});
  if (!done) return Err{done.error()};
  if (!done->status || !done->status->success()) return Err{done->err.empty() ? "it did not finish" : done->err};
  return done->out;
}

// Builds the page from the interface's own modules with its own build settings.
Result<void> build_page(const fs::path& out) {
  // The script and config paths are relative and hold because the build runs in UI_ROOT.
  Result<std::string> node = find_program("node");
  if (!node) return Err{fmt::format("node is needed to build the engine page: {}", node.error())};
  Result<std::string> built = output_of({*node, "node_modules/vite/bin/vite.js", "build", "--config",
                                         "bench/engine-page.config.ts", "--outDir", out.string(), "--logLevel", "warn"},
                                        UI_ROOT, 10min);
  if (!built) return Err{fmt::format("building the engine page failed: {}", built.error())};
  return {};
}

Result<std::vector<json>> run_page(const fs::path& folder) {
  Result<std::string> out = output_of({ENGINE_PAGE, folder.string(), "bench/engine-page.html"}, std::nullopt, 30min);
  if (!out) return Err{fmt::format("the engine page did not finish: {}", out.error())};
  std::vector<json> lines;
  std::size_t at = 0;
  // Takes the text between `at` and the next line break, then moves `at` past it. What follows the
  // last line break is not read, so the page's program must end every line with one.
  for (std::size_t end = out->find('\n'); end != std::string::npos; end = out->find('\n', at)) {
    json line = json::parse(out->substr(at, end - at), nullptr, false);
    at = end + 1;
    // One error line ends the case, even when results came before it. Lines that are not JSON
    // objects are passed over, so other output does no harm.
    if (line.is_object() && line.value("kind", "") == "error") return Err{line.value("message", "")};
    if (line.is_object()) lines.push_back(std::move(line));
  }
  return lines;
}

void report(const std::vector<json>& lines) {
  std::map<std::string, std::map<std::string, double>> by;  // "kind|name" -> size -> ms
  // The map sorts its keys; this keeps the order in which the page first named them, for printing.
  std::vector<std::string> order;
  for (const json& line : lines) {
    const std::string key = line.value("kind", "") + "|" + line.value("name", "");
    // Has to come before the assignment below, which creates the key.
    if (!by.contains(key)) order.push_back(key);
    by[key][line.value("size", "")] = line.value("ms", 0.0);
  }
  fmt::print("engine: the interface's readers in the window's script engine (page compilers {}; {})\n",
             page_compilers_off() ? "off" : "on", load_average());
  fmt::print("  readers of outside text, each hostile text at 25,000 and 50,000 characters (median of 5)\n");
  for (const std::string& key : order) {
    if (!key.starts_with("hostile|")) continue;
    const auto& ms = by[key];
    // Drops the 8 characters of "hostile|". at() throws if the page left out a size, and the floor
    // of 0.01 ms keeps a time of 0 from dividing.
    fmt::print("    {:<40} {:8.1f} ms {:8.1f} ms  ratio {:.2f} (goal at 50,000 <= 50 ms)\n", key.substr(8),
               ms.at("25000"), ms.at("50000"), ms.at("50000") / std::max(0.01, ms.at("25000")));
  }
  fmt::print("  message parser and Markdown renderer at 1x and 2x size (median of {} versions, each drawn once)\n", kVersions);
  for (const std::string& key : order) {
    if (key.starts_with("hostile|")) continue;
    const auto& ms = by[key];
    fmt::print("    {:<8} {:<40} 1x {:8.1f} ms  2x {:8.1f} ms  ratio {:.2f} (goal <= 2.5)\n", key.substr(0, key.find('|')),
               key.substr(key.find('|') + 1), ms.at("1x"), ms.at("2x"), ms.at("2x") / std::max(0.01, ms.at("1x")));
  }
}

}  // namespace

// Answers the exit code: 1 when the page could not be built or run, otherwise 0, also when a
// printed goal was missed.
int engine_case(const fs::path& scratch) {
  const fs::path folder = scratch / "engine-page";
  if (Result<void> built = build_page(folder); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  // Written after the build, because a Vite build can empty its output folder.
  test::write_file(folder / "inputs.json", page_inputs().dump());
  Result<std::vector<json>> lines = run_page(folder);
  if (!lines) {
    std::fprintf(stderr, "engine page: %s\n", lines.error().c_str());
    return 1;
  }
  report(*lines);
  return 0;
}

}  // namespace mossling::window_bench
