#include "setup/memory_config.hpp"

#include <gtest/gtest.h>

#include "core/json5.hpp"

namespace mossling {
namespace {

TEST(IsQmdMemoryConfigured, Table) {
  const std::string complete = R"({memory: {backend: "qmd", qmd: {
      mcporter: {enabled: true, startDaemon: true, serverName: "qmd"},
      limits: {timeoutMs: 300000}}}})";
  struct Case {
    std::string config;
    bool configured;
  };
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = complete;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {complete, true},
      {with("limits: {", "searchMode: \"x\", limits: {other: 1, "), true},
      {with("\"qmd\", qmd", "\"claude\", qmd"), false},
      {with("enabled: true", "enabled: \"true\""), false},
      {with("startDaemon: true", "startDaemon: false"), false},
      {with("serverName: \"qmd\"", "serverName: \"QMD\""), false},
      {with("300000", "60000"), false},
      {with("300000", "300000.0"), false},
      {with("300000", "3e5"), false},
      {with("300000", "0x493E0"), true},
      {with("limits: {timeoutMs: 300000}", "limits: 300000"), false},
      {"[]", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    Result<json> root = parse_json5(c.config);
    ASSERT_TRUE(root.ok()) << c.config << ": " << root.error();
    EXPECT_EQ(is_qmd_memory_configured(*root), c.configured) << c.config;
  }
}

}  // namespace
}  // namespace mossling
