// A reply whose data is one long line, in the window's own engine: what the
// page draws of it and what a selection over the whole reply holds are
// exactly its text, the line one line, wrapped within the reply, as it
// streams in and once the chat is drawn again from the history.
#include <algorithm>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "window/journey_fixture.hpp"

namespace mossling::window_test {
namespace {

// One line of JSON of about `chars` characters, as a tool prints it.
std::string json_line(std::size_t chars) {
  std::string line = "[";
  for (int i = 0; line.size() < chars; ++i) {
    line += fmt::format(R"({}{{"id":{},"name":"item {}","tags":["a","b"],"ok":{}}})", i == 0 ? "" : ",", i, i,
                        i % 2 == 0 ? "true" : "false");
  }
  return line + "]";
}

// One line of minified JSON of about `chars` characters with no blank in it.
std::string numbers_line(std::size_t chars) {
  std::string line = "[";
  for (int i = 0; line.size() < chars; ++i) line += fmt::format("{}{}", i == 0 ? "" : ",", 10'000 + i);
  return line + "]";
}

// One line of JSON of about `chars` characters holding base64, with no blank in it.
std::string base64_line(std::size_t chars) {
  std::string line = R"({"data":")";
  while (line.size() < chars) line += "QUJDREVGR0hJSktMTU5P";
  return line + R"("})";
}

struct LongLineCase {
  const char* name;
  std::string line;
};

void PrintTo(const LongLineCase& c, std::ostream* out) { *out << c.name; }

// The newest reply's drawn text, and the text of a selection over all of it.
constexpr const char* kReadReply = R"(
  const bodies = document.querySelectorAll('[data-testid="chat-messages"] article .markdown-body');
  const body = bodies[bodies.length - 1];
  const range = document.createRange();
  range.selectNodeContents(body);
  const selection = document.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  const shown = { drawn: body.innerText, selected: selection.toString() };
  selection.removeAllRanges();
  // How far the widest piece of the text reaches past the reply: a piece
  // wider than the reply is clipped, its text out of sight.
  const widest = Math.max(0, ...[...body.querySelectorAll('.line-run')].map((run) => run.getBoundingClientRect().width));
  shown.past = Math.round(widest - body.getBoundingClientRect().width);
  return shown;)";

// Line ends after the last line are the engine's own.
std::string without_last_line_ends(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class LongLineJourney : public JourneyFixture, public ::testing::WithParamInterface<LongLineCase> {
 protected:
  void expect_drawn_as(const std::string& reply, const char* when) {
    Result<json> shown = session().execute(kReadReply);
    ASSERT_TRUE(shown) << shown.error();
    for (const char* key : {"drawn", "selected"}) {
      const std::string text = without_last_line_ends((*shown)[key].get<std::string>());
      EXPECT_TRUE(text == reply) << when << ", " << key << ": " << text.size() << " characters in "
                                 << std::count(text.begin(), text.end(), '\n') + 1 << " lines, not "
                                 << reply.size() << " in 3";
    }
    EXPECT_LE((*shown)["past"].get<int>(), 0) << when << ": a piece of the line is wider than the reply";
  }
};

TEST_P(LongLineJourney, ALongLineIsDrawnAndSelectedAsItsTextStreamedAndFromTheHistory) {
  const std::string reply = "Here is the data:\n" + GetParam().line + "\nThat is all of it.";
  // In ten deltas.
  set_gateway_knobs({{"TIDEWELL_FAKE_REPLY", reply}, {"TIDEWELL_FAKE_DELTA_CHARS", std::to_string(reply.size() / 10 + 1)}});
  start_app();
  ASSERT_NO_FATAL_FAILURE(sign_in());

  type_message("the data, please\n");
  wait_for("document.querySelector('button[aria-label=\"Send\"]') !== null && "
           "[...document.querySelectorAll('article .markdown-body')].some((b) => b.textContent.endsWith('That is all of it.'))");
  expect_drawn_as(reply, "streamed");

  // The chat drawn anew from the gateway's history.
  ASSERT_TRUE(session().execute("window.__drawnBefore = true; location.reload(); return true;"));
  wait_for("!window.__drawnBefore && "
           "[...document.querySelectorAll('article .markdown-body')].some((b) => b.textContent.endsWith('That is all of it.'))");
  expect_drawn_as(reply, "from the history");
}

// Lines with blanks are wrapped at them; a stretch with none is cut into
// pieces of 4,096 characters laid out on their own past 32,768.
INSTANTIATE_TEST_SUITE_P(Lines, LongLineJourney,
                         ::testing::Values(LongLineCase{"Json700KB", json_line(700'000)},
                                           LongLineCase{"MinifiedJson26KB", numbers_line(26'381)},
                                           LongLineCase{"Base64Json52KB", base64_line(52'000)},
                                           LongLineCase{"Base64Json700KB", base64_line(700'000)}),
                         [](const ::testing::TestParamInfo<LongLineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mossling::window_test
