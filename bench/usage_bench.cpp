// The usage summary and document text, the heaviest reads of chat, each
// against a baseline measured in the same run:
// - get_usage_summary over 1 GB of stand-in transcripts (2,000 transcripts,
//   tool results and images of 32 KiB among the ordinary lines) vs reading
//   the same bytes without parsing: "speed_vs_plain_read" (the summary's
//   speed as a share of read(2) in 1 MiB blocks; goal: at least 0.33) and
//   "speed_vs_line_read" (the same bytes split into lines by the core's
//   LineReader). The whole-line tree parse is shown for comparison;
// - read_file_for_chat on a 10 MiB PDF: the median of its repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench_store.hpp"
#include "chat/chat_attachments.hpp"
#include "chat/usage_summary.hpp"
#include "core/line_reader.hpp"
#include "core/unique_fd.hpp"
#include "support/pdf_fixture.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path& usage_store() {
  static const fs::path dir = [] {
    fs::path d = bench::bench_home() / "usage-store";
    bench::write_store(d, {"--sessions", "2000", "--transcript-bytes", "1G", "--long-line-bytes", "32K"});
    return d;
  }();
  return dir;
}

std::vector<fs::path> transcripts() {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(usage_store() / "agents/main/sessions"))
    if (entry.path().extension() == ".jsonl") out.push_back(entry.path());
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double g_plain_read_s = 0;
double g_line_read_s = 0;

// Reads every transcript with read_file(fd), which answers the bytes it
// saw, and keeps the time of one pass in `seconds`.
template <class ReadFile>
void time_store_read(benchmark::State& state, double& seconds, ReadFile read_file) {
  const std::vector<fs::path> files = transcripts();
  std::uint64_t bytes = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    bytes = 0;
    for (const fs::path& file : files) {
      UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      bytes += read_file(fd.get());
    }
    benchmark::DoNotOptimize(bytes);
  }
  seconds = seconds_since(start) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The bytes read in large blocks and not looked at.
void BM_UsageStorePlainRead1GB(benchmark::State& state) {
  std::vector<char> block(1 << 20);
  time_store_read(state, g_plain_read_s, [&](int fd) {
    std::uint64_t bytes = 0;
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) bytes += static_cast<std::uint64_t>(n);
    return bytes;
  });
}

// The same bytes split into lines by the core's LineReader.
void BM_UsageStoreLineRead1GB(benchmark::State& state) {
  time_store_read(state, g_line_read_s, [](int fd) {
    std::uint64_t bytes = 0;
    LineReader lines(fd);
    for (std::string line; lines.next(line);) bytes += lines.bytes_read();
    return bytes;
  });
}

void run_summary(benchmark::State& state, UsageParse parse) {
  EnvSnapshot snap;
  snap.home = bench::bench_home().string();
  snap.state_dir = usage_store().string();
  std::uint64_t bytes = 0;
  for (const fs::path& file : transcripts()) bytes += fs::file_size(file);
  std::uint64_t messages = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    UsageSummary summary = compute_usage_summary(snap, parse);
    messages = summary.messages_lifetime;
    benchmark::DoNotOptimize(summary);
  }
  const double per = seconds_since(start) / static_cast<double>(state.iterations());
  state.counters["messages"] = static_cast<double>(messages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  if (g_plain_read_s > 0) state.counters["speed_vs_plain_read"] = g_plain_read_s / per;
  if (g_line_read_s > 0) state.counters["speed_vs_line_read"] = g_line_read_s / per;
}

void BM_UsageSummary1GB(benchmark::State& state) { run_summary(state, UsageParse::partial); }
void BM_UsageSummaryTreeParse1GB(benchmark::State& state) { run_summary(state, UsageParse::whole_line); }

// A text PDF just under the 10 MiB limit.
const fs::path& big_pdf() {
  static const fs::path path = [] {
    const std::string line(90, 'w');
    auto pages_of = [&](std::size_t count) {
      std::vector<test::PdfPage> pages(count);
      for (std::size_t p = 0; p < count; ++p)
        for (int i = 0; i < 50; ++i) pages[p].push_back(std::to_string(p) + " " + line);
      return test::make_text_pdf(pages);
    };
    const std::size_t one_page = pages_of(2).size() - pages_of(1).size();
    std::size_t count = kMaxChatDocumentBytes / one_page;
    std::string pdf = pages_of(count);
    while (pdf.size() > kMaxChatDocumentBytes) pdf = pages_of(--count);
    fs::path p = bench::bench_home() / "big.pdf";
    std::ofstream(p, std::ios::binary) << pdf;
    return p;
  }();
  return path;
}

void BM_ReadPdf10MiB(benchmark::State& state) {
  const fs::path pdf = big_pdf();
  std::size_t chars = 0;
  for (auto _ : state) {
    Result<ChatFileContent> read = read_file_for_chat(pdf.string());
    if (!read) {
      state.SkipWithError(read.error().c_str());
      return;
    }
    chars = read->content.size();
  }
  state.counters["pdf_bytes"] = static_cast<double>(fs::file_size(pdf));
  state.counters["text_bytes"] = static_cast<double>(chars);
}

BENCHMARK(BM_UsageStorePlainRead1GB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageStoreLineRead1GB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageSummary1GB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UsageSummaryTreeParse1GB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadPdf10MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace mossling
