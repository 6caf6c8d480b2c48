/*
 * Feeds JSON5 texts to parse_json5 and checks the tree or the exact error text that comes back.
 * Accepted forms are paired with the same tree in strict JSON, which nlohmann's own parser reads
 * as the reference. Rejected forms are paired with the full message, position included. Infinity
 * and NaN have a test of their own, and a last test takes a configuration text through reading and
 * pretty writing.
 */
#include "core/json5.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace mossling {
namespace {

struct Accepted {
  const char* name;
  std::string json5;
  const char* as_json;  // the same tree written as strict JSON
};

class Json5Accepts : public testing::TestWithParam<Accepted> {};

TEST_P(Json5Accepts, ReadsTheSameTreeAsStrictJson) {
  const Accepted& c = GetParam();
  auto r = parse_json5(c.json5);
  ASSERT_TRUE(r.ok()) << r.error();
  json expected = json::parse(c.as_json);
  // nlohmann compares numbers by value across integer and floating types, so 5 would equal 5.0
  // here. Only the comparison of the dumps, "5" against "5.0", tells them apart.
  EXPECT_EQ(r.value(), expected) << r.value().dump();
  // Integers stay integers, fractions stay fractions.
  EXPECT_EQ(r.value().dump(), expected.dump());
}

// Integers stay exact up to 18446744073709551615 and down to -9223372036854775808; one more at the
// top becomes a double, as does a hexadecimal number of 65 bits. A backslash before a line break
// removes both, and CR LF counts as one break. Some C++ literals are split, as in "\xB6" "de",
// because a hexadecimal escape would otherwise swallow the letters after it. The last argument
// turns each name into part of a test name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, Json5Accepts,
    testing::Values(
        Accepted{"plain_json", R"({"a":[1,2.5,"x",true,false,null]})", R"({"a":[1,2.5,"x",true,false,null]})"},
        Accepted{"line_comments", "// head\n{\"a\": 1, // tail\n}", R"({"a":1})"},
        Accepted{"block_comments", "/* a\n * b */{/**/\"a\"/* x */:/* y */1}/* end */", R"({"a":1})"},
        Accepted{"trailing_commas", "{\"a\":[1,2,],\"b\":{\"c\":1,},}", R"({"a":[1,2],"b":{"c":1}})"},
        Accepted{"identifier_keys", "{a:1, $b:2, _c3:3, true:4, null:5}",
                 R"({"a":1,"$b":2,"_c3":3,"true":4,"null":5})"},
        Accepted{"unicode_identifier_keys", "{\xC3\xBCnic\xC3\xB6" "de:1, \xE4\xB8\xAD\xE6\x96\x87:2, a\xCC\x81:3}",
                 "{\"\xC3\xBCnic\xC3\xB6" "de\":1,\"\xE4\xB8\xAD\xE6\x96\x87\":2,\"a\xCC\x81\":3}"},
        Accepted{"escaped_identifier_keys", R"({\u0061b:1, c\u0064:2, \u00e9:3})", "{\"ab\":1,\"cd\":2,\"\xC3\xA9\":3}"},
        Accepted{"single_quoted", R"({'k':'say "hi"', "d":"it's", 'e':'it\'s'})",
                 R"({"k":"say \"hi\"","d":"it's","e":"it's"})"},
        Accepted{"escapes", R"(['\x41\u00e9\uD83D\uDE00', '\b\f\n\r\t\v\0', '\q\/\\'])",
                 "[\"A\xC3\xA9\xF0\x9F\x98\x80\",\"\\b\\f\\n\\r\\t\\u000b\\u0000\",\"q/\\\\\"]"},
        Accepted{"line_continuations", "['a\\\nb', 'c\\\r\nd', 'e\\\xE2\x80\xA8" "f', 'g\\\rh']",
                 R"(["ab","cd","ef","gh"])"},
        Accepted{"raw_separators_in_strings", "'a\xE2\x80\xA8" "b'", "\"a\xE2\x80\xA8" "b\""},
        Accepted{"hex", "[0x1F, -0xa, +0x10, 0XfF, 0x0]", "[31,-10,16,255,0]"},
        Accepted{"decimal_points", "[.5, 5., -.25, +1.5, 1e3, 1E-2, +.5e+1, -0]",
                 "[0.5,5.0,-0.25,1.5,1000.0,0.01,5.0,0]"},
        Accepted{"explicit_plus", "[+1, +0, +7e0]", "[1,0,7.0]"},
        Accepted{"integer_limits", "[18446744073709551615, -9223372036854775808, 18446744073709551616, 0x1FFFFFFFFFFFFFFFF]",
                 "[18446744073709551615,-9223372036854775808,1.8446744073709552e19,3.6893488147419103e19]"},
        Accepted{"white_space", "\xEF\xBB\xBF\v{\xC2\xA0" "a\xE2\x80\xA8:\xE3\x80\x80" "1\f\xE2\x80\xA9}\xEF\xBB\xBF",
                 R"({"a":1})"},
        Accepted{"last_duplicate_wins", "{a:1, 'a':2, \"a\":3, b:{c:1}, b:{d:2}}", R"({"a":3,"b":{"d":2}})"},
        Accepted{"strict_duplicates_last_wins", R"({"a":1,"a":2})", R"({"a":2})"},
        Accepted{"nested", "{a:{b:[1,{c:null,},[],{},],},}", R"({"a":{"b":[1,{"c":null},[],{}]}})"},
        Accepted{"scalar_documents", "  'just text'  // done", R"("just text")"}),
    [](const testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

// Strict JSON has no way to write these values, so they cannot go into the table above.
TEST(Json5, InfinityAndNaN) {
  auto r = parse_json5("[Infinity, -Infinity, +Infinity, NaN, -NaN, 1e400, 1e-400]");
  ASSERT_TRUE(r.ok()) << r.error();
  const json& a = r.value();
  EXPECT_EQ(a[0].get<double>(), INFINITY);
  EXPECT_EQ(a[1].get<double>(), -INFINITY);
  EXPECT_EQ(a[2].get<double>(), INFINITY);
  // NaN is unequal to everything, itself included, so isnan has to stand in for a comparison. The
  // sign in front of the fifth element is accepted and leaves it NaN.
  EXPECT_TRUE(std::isnan(a[3].get<double>()));
  EXPECT_TRUE(std::isnan(a[4].get<double>()));
  // 1e400 is beyond the largest double, about 1.8e308, and reads as infinity instead of failing.
  // 1e-400 below is too small for a double and reads as zero.
  EXPECT_EQ(a[5].get<double>(), INFINITY);
  EXPECT_EQ(a[6].get<double>(), 0.0);
}

struct Rejected {
  const char* name;
  std::string json5;
  // The whole message, compared exactly, so a change of wording or of the reported position fails
  // the test.
  const char* error;
};

class Json5Rejects : public testing::TestWithParam<Rejected> {};

TEST_P(Json5Rejects, WithTheReasonAndWhere) {
  const Rejected& c = GetParam();
  auto r = parse_json5(c.json5);
  ASSERT_FALSE(r.ok()) << r.value().dump();
  EXPECT_EQ(r.error(), c.error);
}

// Lines and columns count from 1, and columns count characters, not bytes: in "  é: @" the
// two-byte é fills column 3 alone, which puts the @ at column 6. An unterminated comment and a
// number with a leading zero are reported where they begin, an unterminated string where the input
// ends. The 600 open brackets fail at column 129, the first one beyond 128 levels, and not at the
// end of the input.
INSTANTIATE_TEST_SUITE_P(
    Errors, Json5Rejects,
    testing::Values(
        Rejected{"empty", "", "unexpected end of input at line 1 column 1"},
        Rejected{"only_comment", "// nothing", "unexpected end of input at line 1 column 11"},
        Rejected{"open_object", "{a:1", "unexpected end of input at line 1 column 5"},
        Rejected{"missing_comma", "[1 2]", "expected ',' or ']' at line 1 column 4"},
        Rejected{"missing_colon", "{a b:1}", "unexpected character 'b' at line 1 column 4"},
        Rejected{"double_comma", "[1,,2]", "unexpected character ',' at line 1 column 4"},
        Rejected{"digit_starts_key", "{1a:1}", "unexpected character '1' at line 1 column 2"},
        Rejected{"where_on_later_line", "{\n  a: 1,\n  \xC3\xA9: @\n}", "unexpected character '@' at line 3 column 6"},
        Rejected{"unterminated_string", "'abc", "unterminated string at line 1 column 5"},
        Rejected{"line_break_in_string", "'ab\ncd'", "line break in string at line 1 column 4"},
        Rejected{"unterminated_comment", "[1] /* open", "unterminated comment at line 1 column 5"},
        Rejected{"lone_slash", "[1] / 2", "unexpected character '/' at line 1 column 5"},
        Rejected{"digit_escape", R"('\1')", "invalid escape at line 1 column 4"},
        Rejected{"octal_escape", R"('\01')", "octal escapes are not allowed at line 1 column 4"},
        Rejected{"short_hex_escape", R"('\x4')", "invalid hexadecimal escape at line 1 column 5"},
        Rejected{"lone_high_surrogate", R"('\uD800x')", "lone surrogate in \\u escape at line 1 column 8"},
        Rejected{"lone_low_surrogate", R"('\uDC00')", "lone surrogate in \\u escape at line 1 column 8"},
        Rejected{"leading_zero", "01", "leading zeros are not allowed at line 1 column 1"},
        Rejected{"bare_point", "[.]", "invalid number at line 1 column 2"},
        Rejected{"empty_hex", "0x", "invalid hexadecimal number at line 1 column 3"},
        Rejected{"empty_exponent", "1e+", "invalid number exponent at line 1 column 4"},
        Rejected{"partial_keyword", "Infinit", "unexpected character 'I' at line 1 column 1"},
        Rejected{"trailing_value", "[1] 2", "unexpected character after the value at line 1 column 5"},
        Rejected{"control_character", std::string("[\x01]"), "unexpected character U+0001 at line 1 column 2"},
        Rejected{"invalid_utf8", "// \xFF\n1", "invalid UTF-8 at line 1 column 4"},
        Rejected{"too_deep", std::string(600, '['), "nesting deeper than 128 levels at line 1 column 129"}),
    [](const testing::TestParamInfo<Rejected>& info) { return std::string(info.param.name); });

// Takes comments, bare keys, single quotes, trailing commas and a number without a leading zero
// together in one text, where the tables above try them mostly one at a time.
TEST(Json5, ConfigurationFileReadsAndWritesBackAsSortedJson) {
  const char* text = R"(// Gateway settings, edited by hand
{
  gateway: {
    port: 18789,          // default port
    bind: 'loopback',
    auth: { mode: "token", },
  },
  channels: {
    telegram: { enabled: true, allowFrom: ['123', "456",], },
  },
  agents: [ { id: 'main', weight: .5 }, ],
}
)";
  auto r = parse_json5(text);
  ASSERT_TRUE(r.ok()) << r.error();
  // Only the tree survives the round trip: comments are gone, .5 becomes 0.5, and the top-level
  // keys come out as agents, channels, gateway because json keeps object keys sorted. Array
  // elements keep their order.
  EXPECT_EQ(to_pretty_json(r.value()).value(),
            "{\n"
            "  \"agents\": [\n"
            "    {\n"
            "      \"id\": \"main\",\n"
            "      \"weight\": 0.5\n"
            "    }\n"
            "  ],\n"
            "  \"channels\": {\n"
            "    \"telegram\": {\n"
            "      \"allowFrom\": [\n"
            "        \"123\",\n"
            "        \"456\"\n"
            "      ],\n"
            "      \"enabled\": true\n"
            "    }\n"
            "  },\n"
            "  \"gateway\": {\n"
            "    \"auth\": {\n"
            "      \"mode\": \"token\"\n"
            "    },\n"
            "    \"bind\": \"loopback\",\n"
            "    \"port\": 18789\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace mossling
