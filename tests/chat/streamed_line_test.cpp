#include "chat/streamed_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chat/transcript.hpp"
#include "core/json.hpp"
#include "core/vector_width.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// Every value of the tree the tree parser builds is found the same in the
// streamed line: members by key (the last of repeated keys), elements in order,
// texts, numbers. What lies below the kept depth, and members under keys too
// long to be any a rule asks for, are not looked at.
void expect_same(const json& tree, const StreamedValue& streamed, const std::string& where, std::size_t depth = 0) {
  SCOPED_TRACE(where);
  if (depth >= StreamedLine::kKeptDepth && (tree.is_object() || tree.is_array())) {
    EXPECT_EQ(streamed.is_object(), tree.is_object());
    return;
  }
  if (tree.is_object()) {
    ASSERT_TRUE(streamed.is_object());
    for (const auto& [key, value] : tree.items()) {
      if (key.size() > StreamedLine::kShortText / 6) continue;  // kept unmatched: no rule asks for such a key
      std::optional<StreamedValue> member = streamed.member(key);
      ASSERT_TRUE(member.has_value()) << key;
      expect_same(value, *member, where + "." + key, depth + 1);
    }
    return;
  }
  EXPECT_FALSE(streamed.is_object());
  if (tree.is_array()) {
    std::vector<StreamedValue> elements;
    ASSERT_TRUE(streamed.each_element([&](const StreamedValue& e) { elements.push_back(e); }));
    ASSERT_EQ(elements.size(), tree.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
      expect_same(tree[i], elements[i], fmt::format("{}[{}]", where, i), depth + 1);
    return;
  }
  if (tree.is_string()) {
    EXPECT_EQ(streamed.text(), tree.get<std::string>());
    EXPECT_EQ(streamed.text_is_empty(), tree.get<std::string>().empty());
    return;
  }
  EXPECT_EQ(streamed.text(), std::nullopt);
  if (tree.is_number()) {
    EXPECT_EQ(streamed.number(), tree.get<double>());
    const bool whole = tree.is_number_unsigned() || (tree.is_number_integer() && tree.get<std::int64_t>() >= 0);
    EXPECT_EQ(streamed.whole_non_negative(), whole ? std::optional<std::uint64_t>(tree.get<std::uint64_t>())
                                                   : std::nullopt);
  } else {
    EXPECT_EQ(streamed.number(), std::nullopt);
  }
}

// Each case runs at every width of vector instructions the scans take (the
// machine's widest at most): each width has its own form of them.
class StreamedLineTest : public ::testing::TestWithParam<VectorWidth> {
 protected:
  void SetUp() override {
    narrow_vector_width(GetParam());
    if (vector_width() != GetParam()) GTEST_SKIP() << "this processor lacks that width";
    file_ = fs::temp_directory_path() / ("streamed-" + std::to_string(::getpid()) + ".jsonl");
  }
  void TearDown() override {
    narrow_vector_width(VectorWidth::avx512);
    if (fd_ >= 0) ::close(fd_);
    fs::remove(file_);
  }

  // Feeds `line` (written to a file at offset 3, for the long texts read back)
  // in pieces of `piece` bytes.
  StreamedLine::Outcome stream(StreamedLine& s, const std::string& line, std::size_t piece) {
    if (fd_ < 0) {
      std::ofstream(file_, std::ios::binary) << "{}\n" << line << "\n";
      fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    s.set_file(fd_);
    s.keep_long_texts(keep_ ? std::uint64_t{1} << 30 : 0);
    s.begin(3);
    for (std::size_t at = 0; at < line.size(); at += piece) s.feed(std::string_view(line).substr(at, piece));
    return s.finish();
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  fs::path file_;
  int fd_ = -1;
  bool keep_ = false;  // long texts unescaped as they are read, or read back when asked for
};

// Each line, cut into pieces of every small size, is accepted exactly when the
// tree parser accepts it as an object, and reads the same.
TEST_P(StreamedLineTest, AcceptsAndReadsWhatTheTreeParserDoes) {
  const std::string long_text(StreamedLine::kShortText + 10, 'L');
  const std::string long_escaped = std::string(StreamedLine::kShortText, 'a') + R"(\n\u00e9\"\ud83d\ude00)";
  std::string deep = R"({"a":)";
  for (int i = 0; i < 20; ++i) deep += R"({"b":[)";
  deep += "1";
  for (int i = 0; i < 20; ++i) deep += "]}";
  deep += R"(,"c":2})";
  // Long enough to be read many blocks at a time while kept; of an odd length,
  // so that what follows falls within a block, not at its start.
  const std::string run(3 * StreamedLine::kShortText + 5, 'a');
  const auto long_text_line = [&](const std::string& middle) { return "{\"t\":\"" + run + middle + run + "\"}"; };
  const std::vector<std::string> lines = {
      R"({"type":"message","message":{"role":"user","content":[{"type":"text","text":"hi"}]}})",
      R"({})",
      R"(  {"a" : [ 1 , -2 , 3.5 , -0 , 0 , 1e3 , 1E-2 , -0.0 ] , "b" : [ ] , "c" : { } }  )",
      R"({"n":18446744073709551615,"m":18446744073709551616,"i":-9223372036854775808,"j":-9223372036854775809})",
      R"({"t":true,"f":false,"z":null,"s":""})",
      R"({"e":"\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00\u0000"})",
      R"({"dup":1,"dup":"two","d2":{"x":1},"d2":[3]})",
      R"({"\u0074ype":"message","k\"ey":1})",
      "{\"long\":\"" + long_text + "\",\"after\":1}",
      "{\"long\":\"" + long_escaped + "\"}",
      "{\"" + long_text + "\":1,\"x\":2}",
      "\xC2\xA0\xE2\x80\xA8 {\"nbsp\":1} \xE3\x80\x80\r",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\xEF\xBB\xBF \t{\"bom then space\":1}",
      "\xE2\x80\xA8\xEF\xBB\xBF{\"space then bom\":1}",
      deep,
      // At the nesting limit of JSON from outside, and one past it.
      R"({"a":)" + std::string(127, '[') + std::string(127, ']') + "}",
      R"({"a":)" + std::string(128, '[') + std::string(128, ']') + "}",
      R"({"unicode":"caf\u00e9 \u00e9t\u00e9 – ünïcödé 😀"})",
      long_text_line(R"(\t\u00e9\\\"\/x\ud83d\ude00)"),
      long_text_line("caf\xC3\xA9"),
      long_text_line(R"(","u":")"),
      // Refused by both.
      R"([1,2])",
      R"("text")",
      R"(42)",
      R"({"a":1,})",
      R"({"a":[1,]})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":-})",
      R"({"a":+1})",
      R"({"a":1e400})",
      R"({"a":tru})",
      R"({"a":truex})",
      R"({"a":nul})",
      R"({"a" 1})",
      R"({a:1})",
      R"({'a':1})",
      R"({"a":1}})",
      R"({"a":1} x)",
      R"({"a":1}{})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\u12G4"})",
      R"({"a":"\ud83d"})",
      R"({"a":"\ud83dx"})",
      R"({"a":"\ud83d\u0041"})",
      R"({"a":"\ude00"})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\xff\"}",
      "{\"a\":\"\xC3\"}",
      "{\"a\":1}\xC3",
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"two marks\":1}",
      R"({"a":1)",
      R"({"a":[1)",
      R"({"a":"open)",
      "",
      "   ",
      R"({"a":/*c*/1})",
      "{\"" + long_text + "\\q\":1}",
      long_text_line("\t"),
      long_text_line("\n"),
      long_text_line(R"(\q)"),
      long_text_line(R"(\u00G9)"),
      long_text_line("\xFF"),
      long_text_line(R"(\\")"),
  };
  for (const std::string& line : lines) {
    const std::optional<json> tree = parse_transcript_line(line);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, line.size() + 1}) {
     for (const bool keep : {false, true}) {
      SCOPED_TRACE(fmt::format("{} in pieces of {}, kept: {}", line.substr(0, 80), piece, keep));
      keep_ = keep;
      reset();
      StreamedLine s;
      const StreamedLine::Outcome outcome = stream(s, line, piece);
      ASSERT_EQ(outcome == StreamedLine::Outcome::object, tree.has_value());
      if (tree) expect_same(*tree, s.root(), "$");
     }
    }
  }
}

// A long text is read back from the file a mebibyte at a time: an escape cut
// by a piece's end, at every place it may be cut, reads as a whole one.
TEST_P(StreamedLineTest, LongTextsReadBackWholeAcrossThePiecesTheyAreReadIn) {
  const std::string escapes = R"(\ud83d\ude00\u00e9\n\"\\x)";
  for (std::size_t shift = 0; shift <= 14 * 2; ++shift) {
    SCOPED_TRACE(shift);
    keep_ = shift > 14;
    std::string text((std::size_t{1} << 20) - shift % 15, 'a');
    for (int i = 0; i < 3; ++i) text += escapes;
    const std::string line = "{\"t\":\"" + text + "\"}";
    reset();
    StreamedLine s;
    ASSERT_EQ(stream(s, line, 65536), StreamedLine::Outcome::object);
    expect_same(json::parse(line), s.root(), "line");
  }
}

// A kept text is given room for the rest of the file as it starts; one that
// ends far short of it gives the room back (copied when short, its pages let
// go when long). Each reads whole, and so does the text after it.
TEST_P(StreamedLineTest, KeptTextsThatEndShortOfTheirRoomReadWhole) {
  const auto text_of = [](std::size_t bytes, char fill) {
    std::string text;
    while (text.size() < bytes) text += std::string(61, fill) + R"(\n\"\t)";
    return text;
  };
  for (const std::size_t first : {std::size_t{5000}, std::size_t{1'300'000}, std::size_t{2'100'000}}) {
    SCOPED_TRACE(first);
    const std::string line = "{\"t\":\"" + text_of(first, 'a') + "\",\"u\":\"" + text_of(5'000'000, 'b') + "\"}";
    const json tree = json::parse(line);
    keep_ = true;
    reset();
    StreamedLine s;
    ASSERT_EQ(stream(s, line, 65536), StreamedLine::Outcome::object);
    for (const char* key : {"t", "u"}) {
      bool cut = false;
      const std::optional<std::string> taken = s.root().member(key)->take_text(SIZE_MAX, cut);
      ASSERT_TRUE(taken.has_value());
      EXPECT_TRUE(*taken == tree[key].get<std::string>()) << key;
      EXPECT_EQ(taken->c_str()[taken->size()], '\0');
    }
  }
}

// Long texts are unescaped many bytes at a time: every kind of escape, at
// every place of such a stretch (a pattern of odd length moves each along),
// reads as the tree parser reads it; runs of backslashes too.
TEST_P(StreamedLineTest, LongTextsReadEveryEscapeWhereverItFalls) {
  const std::string patterns[] = {
      R"(abc\\\"\n\u00e9\\\\x\t\ud83d\ude00/\/\b\f\r)",
      R"(z\\\\\\\"\\)",
      R"(0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\n)",
  };
  for (const std::string& pattern : patterns) {
    SCOPED_TRACE(pattern);
    std::string text;
    while (text.size() < 2 * StreamedLine::kShortText + 64 * pattern.size()) text += pattern;
    const std::string line = "{\"t\":\"" + text + "\"}";
    const std::string whole = json::parse(line)["t"].get<std::string>();
    for (const std::size_t piece : {std::size_t{61}, std::size_t{65536}}) {
      for (const bool keep : {false, true}) {
        SCOPED_TRACE(fmt::format("pieces of {}, kept: {}", piece, keep));
        keep_ = keep;
        reset();
        StreamedLine s;
        ASSERT_EQ(stream(s, line, piece), StreamedLine::Outcome::object);
        // Its head, then it whole, then its head again.
        for (const std::size_t limit : {std::size_t{100}, whole.size(), std::size_t{4099}}) {
          bool cut = false;
          const std::optional<std::string> taken = s.root().member("t")->take_text(limit, cut);
          EXPECT_EQ(taken, std::string(truncate_utf8_bytes(whole, limit))) << limit;
          EXPECT_EQ(cut, limit < whole.size()) << limit;
        }
        expect_same(json::parse(line), s.root(), "line");
      }
    }
  }
}

// A kept text long enough to have its pages made ready ahead of it, ended
// every way its room may end while they are: outgrown (the file grew after
// the line began, so the room made for the rest of the file is too small),
// cut by a broken line, left unfinished for the next line, or left unfinished
// when the reader goes. Each line after it reads whole.
TEST_P(StreamedLineTest, AKeptTextWhosePagesAreMadeReadyEndsAnyWay) {
  std::string text;
  while (text.size() < (12u << 20)) text += std::string(90, 'q') + R"(\n\u00e9\"\\)" + "\xE2\x82\xAC";
  const std::string whole = R"({"a":")" + text + R"(","b":")" + text.substr(0, 5 << 20) + "\"}";
  const json tree = json::parse(whole);
  struct Case {
    const char* name;
    std::size_t file_bytes;  // what the file held as the line began
    std::size_t fed;         // how much of the line is fed before it ends
    std::string broken;      // fed then, to break the line
  } cases[] = {
      {"outgrows a room made for a file of 9 MiB", 9 << 20, whole.size(), ""},
      {"outgrows a room made for an empty file", 0, whole.size(), ""},
      {"the line breaks within it", 32 << 20, 10 << 20, "\x01"},
      {"the next line begins within it", 32 << 20, 10 << 20, ""},
  };
  const std::string after = R"({"after":")" + std::string(StreamedLine::kShortText * 2, 'z') + "\"}";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file_, std::ios::binary) << std::string(c.file_bytes, ' ');
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
      StreamedLine s;
      s.set_file(fd);
      s.keep_long_texts(std::uint64_t{64} << 20);
      s.begin(0);
      for (std::size_t at = 0; at < c.fed; at += 1 << 20)
        s.feed(std::string_view(whole).substr(at, std::min<std::size_t>(1 << 20, c.fed - at)));
      s.feed(c.broken);
      if (c.fed == whole.size()) {
        ASSERT_EQ(s.finish(), StreamedLine::Outcome::object);
        for (const char* key : {"a", "b"}) {
          bool cut = false;
          const std::optional<std::string> taken = s.root().member(key)->take_text(SIZE_MAX, cut);
          ASSERT_TRUE(taken.has_value());
          EXPECT_TRUE(*taken == tree[key].get<std::string>()) << key;
        }
      }
      // The next line, read whole from the file (its long text read back).
      std::ofstream(file_, std::ios::binary) << after;
      s.begin(0);
      s.feed(after);
      ASSERT_EQ(s.finish(), StreamedLine::Outcome::object);
      EXPECT_EQ(s.root().member("after")->text(), std::string(StreamedLine::kShortText * 2, 'z'));
      // And one left unfinished as the line goes.
      s.begin(0);
      s.feed(std::string_view(whole).substr(0, 10 << 20));
    }
    ::close(fd);
  }
}

TEST_P(StreamedLineTest, LeavesWhatIsBeyondItsBoundsToTheWholeLineParsers) {
  StreamedLine s;
  EXPECT_EQ(stream(s, fmt::format(R"({{"n":{}}})", std::string(StreamedLine::kMaxNumberChars + 1, '1')), 4096),
            StreamedLine::Outcome::too_large);
  reset();
  std::string many = "{\"a\":[";
  for (std::size_t i = 0; i <= StreamedLine::kMaxValues; ++i) many += "0,";
  many += "0]}";
  EXPECT_EQ(stream(s, many, 1 << 16), StreamedLine::Outcome::too_large);
  reset();
  // A line within its bounds after one beyond them reads normally.
  EXPECT_EQ(stream(s, R"({"a":1})", 3), StreamedLine::Outcome::object);
  EXPECT_EQ(s.root().member("a")->whole_non_negative(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, StreamedLineTest,
                         ::testing::Values(VectorWidth::basic, VectorWidth::avx2, VectorWidth::avx512),
                         [](const ::testing::TestParamInfo<VectorWidth>& info) {
                           return std::string(info.param == VectorWidth::basic  ? "basic"
                                              : info.param == VectorWidth::avx2 ? "avx2"
                                                                                : "avx512");
                         });

}  // namespace
}  // namespace mossling
