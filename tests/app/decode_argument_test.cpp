/*
 * Runs one table of argument specifications and request bodies through decode_argument and checks
 * either the decoded value or the full rejection text. Each row becomes a test of its own, named
 * after its label. The test body builds the arguments from JSON or as a raw byte body, decodes
 * them under one fixed command name, and lets the row's rejection decide which outcome is
 * required. The messages are compared in full, so a change of wording in the decoder has to be
 * matched here.
 */
#include <gtest/gtest.h>

#include "app/command.hpp"

namespace mossling {
namespace {

// One row of the table. A row that must decode gives its value and leaves the rejection out; a row
// that must be refused puts {} in the value's place, which is then not looked at.
struct DecodeCase {
  // Serves as the test's name and as its printed form on failure, so it has to be distinct from
  // the other labels.
  const char* label;
  // Names the key to look up, the kind of value wanted, whether it may be absent and, for some
  // texts, a byte limit.
  ArgSpec spec;
  const char* args_json;  // nullptr: a raw byte body instead of JSON
  // A default ArgValue() here means that the argument is absent, which differs from an empty text
  // or an empty list.
  ArgValue expected;      // used when rejection is empty
  const char* rejection = "";
};

// GoogleTest finds this overload through the argument's namespace and prints the label; otherwise
// a failing row would show up as a dump of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }

// The rejection texts below spell this name out by hand, so changing it here alone makes every
// refused row fail.
const char* const kCmd = "read_gateway_log_snapshot";

const DecodeCase kCases[] = {
    // Missing keys, and arguments that are not an object.
    {"missing required", arg::u32("lines"), "{}", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot missing required key lines"},
    {"array instead of object", arg::u32("lines"), "[5]", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot missing required key lines"},
    {"null instead of object", arg::text("level"), "null", {},
     "invalid args `level` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot missing required key level"},
    {"snake_case key does not count", arg::text("sessionKey"), R"({"session_key":"x"})", {},
     "invalid args `sessionKey` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot missing required key sessionKey"},
    {"key case matters", arg::text("agentId"), R"({"agentid":"x"})", {},
     "invalid args `agentId` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot missing required key agentId"},
    {"optional absent in non-object", arg::optional_text("agentId"), "\"x\"", ArgValue()},
    {"snake_case optional is absent", arg::optional_text("sessionKey"), R"({"session_key":"x"})",
     ArgValue()},

    // Raw byte bodies, for required and optional kinds alike.
    {"bytes, required", arg::u32("lines"), nullptr, {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot expected a value for key lines but the IPC call used a bytes "
     "payload"},
    {"bytes, optional", arg::optional_text("agentId"), nullptr, {},
     "invalid args `agentId` for command `read_gateway_log_snapshot`: command "
     "read_gateway_log_snapshot expected a value for key agentId but the IPC call used a bytes "
     "payload"},
    {"state record ignores the body", arg::state<GatewayState>(), nullptr, ArgValue()},

    // Texts.
    {"text", arg::text("key"), R"({"key":"a b","other":1})", ArgValue(std::string("a b"))},
    {"empty text", arg::text("key"), R"({"key":""})", ArgValue(std::string())},
    {"text given a number", arg::text("key"), R"({"key":5})", {},
     "invalid args `key` for command `read_gateway_log_snapshot`: expected a string, found the "
     "integer 5"},
    {"required text given null", arg::text("key"), R"({"key":null})", {},
     "invalid args `key` for command `read_gateway_log_snapshot`: expected a string, found null"},
    {"optional text null is absent", arg::optional_text("key"), R"({"key":null})", ArgValue()},
    {"optional text wrong type", arg::optional_text("key"), R"({"key":true})", {},
     "invalid args `key` for command `read_gateway_log_snapshot`: expected a string, found a "
     "boolean"},
    {"text at its bound", arg::text("key", 3), R"({"key":"abc"})", ArgValue(std::string("abc"))},
    {"text past its bound", arg::text("key", 3), R"({"key":"abcd"})", {},
     "invalid args `key` for command `read_gateway_log_snapshot`: a string of 4 bytes, more than the 3 "
     "this command takes"},
    {"bound counts bytes", arg::optional_text("key", 3), R"({"key":"éé"})", {},
     "invalid args `key` for command `read_gateway_log_snapshot`: a string of 4 bytes, more than the 3 "
     "this command takes"},

    // Unsigned integers.
    {"u32", arg::u32("lines"), R"({"lines":200})", ArgValue(std::uint32_t{200})},
    {"u32 zero", arg::u32("lines"), R"({"lines":0})", ArgValue(std::uint32_t{0})},
    {"u32 max", arg::u32("lines"), R"({"lines":4294967295})", ArgValue(std::uint32_t{4294967295u})},
    {"u32 above max", arg::u32("lines"), R"({"lines":4294967296})", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found the integer 4294967296, which is out of range"},
    {"u32 negative", arg::u32("lines"), R"({"lines":-1})", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found the negative integer -1"},
    {"u32 as string", arg::u32("lines"), R"({"lines":"5"})", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found a string"},
    {"u32 fraction", arg::u32("lines"), R"({"lines":5.5})", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found the number 5.5"},
    {"u32 whole number with fraction part", arg::u32("lines"), R"({"lines":5.0})", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found the number 5.0"},
    {"u32 exponent", arg::u32("lines"), R"({"lines":1e3})", {},
     "invalid args `lines` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found the number 1000.0"},
    {"optional u32 null is absent", arg::optional_u32("limit"), R"({"limit":null})", ArgValue()},
    {"optional u32 negative", arg::optional_u32("limit"), R"({"limit":-3})", {},
     "invalid args `limit` for command `read_gateway_log_snapshot`: expected an unsigned 32-bit "
     "integer, found the negative integer -3"},
    {"u64 max", arg::u64("withinSecs"), R"({"withinSecs":18446744073709551615})",
     ArgValue(std::uint64_t{18446744073709551615ull})},
    {"u64 above max", arg::u64("withinSecs"), R"({"withinSecs":18446744073709551616})", {},
     "invalid args `withinSecs` for command `read_gateway_log_snapshot`: expected an unsigned "
     "64-bit integer, found the number 1.8446744073709552e+19"},
    {"u64 null", arg::u64("withinSecs"), R"({"withinSecs":null})", {},
     "invalid args `withinSecs` for command `read_gateway_log_snapshot`: expected an unsigned "
     "64-bit integer, found null"},

    // Lists of texts.
    {"list", arg::text_list("channels"), R"({"channels":["telegram","whatsapp"]})",
     ArgValue(std::vector<std::string>{"telegram", "whatsapp"})},
    {"empty list", arg::text_list("channels"), R"({"channels":[]})",
     ArgValue(std::vector<std::string>{})},
    {"list with a number", arg::text_list("channels"), R"({"channels":["a",1]})", {},
     "invalid args `channels` for command `read_gateway_log_snapshot`: expected a list of "
     "strings, found the integer 1 at index 1"},
    {"list given a text", arg::text_list("channels"), R"({"channels":"a"})", {},
     "invalid args `channels` for command `read_gateway_log_snapshot`: expected a list of "
     "strings, found a string"},
    {"optional list null is absent", arg::optional_text_list("agentIds"), R"({"agentIds":null})",
     ArgValue()},
    {"optional list missing is absent", arg::optional_text_list("agentIds"), "{}", ArgValue()},
};

// Needs no members: it only ties the row type to TEST_P, which hands each row over through
// GetParam.
class DecodeArgument : public ::testing::TestWithParam<DecodeCase> {};

// For example, the row "u32 above max" parses {"lines":4294967296}, asks for lines as a u32, gets
// a failure and compares its text with the row's rejection.
TEST_P(DecodeArgument, DecodesOrRejectsWithTheExactText) {
  const DecodeCase& c = GetParam();
  // A null pointer selects the raw byte body, which is a different case from the JSON text "null"
  // used in another row.
  CommandArgs args = c.args_json ? CommandArgs::from_json(json::parse(c.args_json))
                                 : CommandArgs::from_bytes();
  Result<ArgValue> got = decode_argument(kCmd, c.spec, args);
  // Wrapped in a string_view so that the characters are examined, not the pointer, which is
  // non-null in rows that leave the rejection out.
  if (std::string_view(c.rejection).empty()) {
    // Fatal, because value() on the next line needs a success; the decoder's message is printed to
    // show why it refused.
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.expected);
  } else {
    // Fatal for the mirrored reason: error() is meaningful only after a refusal.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.rejection);
  }
}

// Without this the parameterised test would have no rows to run. The last argument derives each
// test's name from its label.
INSTANTIATE_TEST_SUITE_P(Table, DecodeArgument, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           // GoogleTest accepts only ASCII letters, digits and underscores in
                           // these names, so other characters become underscores: "bytes,
                           // required" turns into bytes__required. Two labels that differ only in
                           // punctuation would collide, and duplicate names are refused. The cast
                           // matters because isalnum is undefined for negative char values.
                           for (char ch : std::string(info.param.label))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
}  // namespace mossling
