/*
 * Checks the JSON readers, the writers and the helpers that walk a path of keys. The reader tests
 * cover repeated keys, syntax errors, key order and the depth and length limits, which are run
 * through each reader with the same cases. The writer tests pin exact output and the handling of
 * invalid UTF-8. The path tests cover finding a value, creating missing objects on the way, and
 * naming the value that blocks a path.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json5.hpp"
#include "core/json_path.hpp"
#include "core/json_repeats.hpp"

namespace mossling {
namespace {

TEST(ParseJsonStrict, RejectsOnlyARepeatedGuardedKeyOfTheOutermostObject) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: parses, repeated keys keeping their last value
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate key \"a\" in object"},
      {R"({"b":1,"a":1,"b":2})", nullptr},                       // not guarded
      {R"({"x":{"a":1,"a":2}})", nullptr},                       // guarded, but nested
      {R"({"x":{"b":1,"c":[{"a":1,"a":1}]}})", nullptr},
      {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}]})", nullptr},  // same key, other objects
      {R"([1,2,3])", nullptr},
  };
  for (const auto& c : cases) {
    // Only "a" is guarded, and only in the outermost object. A repeated "b", or an "a" repeated
    // deeper down, goes through.
    auto r = parse_json_strict(c.text, {"a"});
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      // json::parse keeps the last value of a repeated key, so it serves as the reference for the
      // tolerated repeats: {"b":1,"a":1,"b":2} must read with b as 2.
      EXPECT_EQ(r.value(), json::parse(c.text));
    }
  }
}

// The rule sees where each object lies: keys from the root, "[]" per array.
TEST(ParseJsonStrict, RepeatRuleSeesThePlaceOfEachObject) {
  RepeatedKeyRule in_list_items = [](const JsonPlace& place, std::string_view key) {
    // The place has to match exactly. An object directly in the list lies at "list", "[]"; one
    // array deeper adds another "[]", and a list under x starts with "x", so the rule lets repeats
    // pass in both.
    return place == JsonPlace{"list", "[]"} && key != "free";
  };
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"list":[{"a":1},{"a":2,"a":3}]})", false},
      {R"({"list":[{"free":1,"free":2}]})", true},
      {R"({"list":{"a":1,"a":2}})", true},  // not an element of the list
      {R"({"other":[{"a":1,"a":2}],"list":[]})", true},
      {R"({"list":[[{"a":1,"a":2}]]})", true},  // one array deeper
      {R"({"x":{"list":[{"a":1,"a":2}]}})", true},
  };
  for (const auto& c : cases) {
    auto r = parse_json_refusing_repeats(c.text, in_list_items);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (r.ok()) {
      EXPECT_EQ(r.value(), json::parse(c.text));
    }
  }
}

TEST(ParseJsonStrict, SyntaxErrorsAreTextsWithoutTheLibraryTag) {
  // The last text is well-formed except for the byte 0xFF, which occurs nowhere in valid UTF-8, so
  // bad encoding must come back as an error text too.
  for (const char* text : {"", "{", "{\"a\":1,}", "[1] x", "'a'", "{\"a\":\"\xff\"}"}) {
    auto r = parse_json_strict(text, {});
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_FALSE(r.error().empty());
    // nlohmann starts its exception messages with this tag; it must not reach whoever reads the
    // error.
    EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
  }
  auto lenient = parse_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient.value()["a"], 2);  // the last one wins
  EXPECT_FALSE(parse_json("{\"a\":1,}").ok());
}

TEST(ParseOrderedJson, KeepsTheKeysInTheOrderWritten) {
  Result<ordered_json> r = parse_ordered_json(R"({"version":1,"default":"a","profiles":{"z":{},"a":{}}})");
  ASSERT_TRUE(r.ok()) << r.error();
  // Compared as text, because the order of the keys is the point: a sorted tree would put
  // "default" before "version" and "a" before "z".
  EXPECT_EQ(r->dump(), R"({"version":1,"default":"a","profiles":{"z":{},"a":{}}})");
  Result<ordered_json> bad = parse_ordered_json("{\"a\":1,}");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos) << bad.error();
}

// `levels` arrays inside each other, with `inner` in the middle.
std::string nested(std::size_t levels, std::string_view inner = "") {
  // With an empty inner text the depth equals levels. Containers inside the inner text come on top
  // of that.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Every reader of the program takes the same limits with the same texts, and
// a text beyond them never gets as far as a tree.
TEST(JsonLimits, EveryReaderRefusesDeepAndLongTextsAlike) {
  using Reader = std::function<Result<json>(std::string_view, const JsonLimits&)>;
  // Wraps readers of different signatures into one shape, so that a single loop can run the same
  // cases through each of them.
  const std::pair<const char*, Reader> readers[] = {
      {"parse_json", [](std::string_view t, const JsonLimits& l) { return parse_json(t, l); }},
      {"parse_json_strict", [](std::string_view t, const JsonLimits& l) { return parse_json_strict(t, {"a"}, l); }},
      {"parse_json_refusing_repeats",
       [](std::string_view t, const JsonLimits& l) {
         // This rule refuses any repeated key, but no case below repeats one, so a failure can
         // only come from the limits or the syntax.
         return parse_json_refusing_repeats(t, [](const JsonPlace&, std::string_view) { return true; }, l);
       }},
      {"parse_json5", [](std::string_view t, const JsonLimits& l) { return parse_json5(t, l); }},
      {"parse_ordered_json",
       [](std::string_view t, const JsonLimits& l) -> Result<json> {
         // The ordered tree is another type, so it is written out and read again as json. An error
         // is passed on first, with its text unchanged for the comparison below.
         Result<ordered_json> r = parse_ordered_json(t, l);
         if (!r) return Err(r.error());
         return json::parse(r->dump());
       }},
  };
  // The column is that of the first bracket too many: with 128 levels allowed, the 129th bracket
  // in a row stands in column 129.
  const std::string deep = "nesting deeper than 128 levels at line 1 column 129";
  // In "objects count too", 63 and 64 brackets make 127 levels, the outer brace is level 128 in
  // column 128, and the inner one, five columns later, is level 129 in column 133. In the
  // backslash case the string fills columns 129 to 132, so the bracket after the comma and blank
  // stands in column 135; a scan that took the closing quote for an escaped one would miss it. The
  // length counts all bytes, trailing blanks included, which is why "[1, 2] " has 7.
  struct Case {
    std::string name;
    std::string text;
    JsonLimits limits;
    std::string error;  // empty: parses
  } cases[] = {
      {"just under", nested(127), {}, ""},
      {"at the limit", nested(128), {}, ""},
      {"one over", nested(129), {}, deep},
      {"objects count too", std::string(63, '[') + nested(64, R"({"a":{"b":1}})"), {},
       "nesting deeper than 128 levels at line 1 column 133"},
      {"a million deep", std::string(1'000'000, '['), {}, deep},
      {"where on a later line", "{\"a\":\n  " + nested(3), {.max_depth = 2},
       "nesting deeper than 2 levels at line 2 column 4"},
      {"brackets in strings do not count", nested(128, R"("[[[{{{\"[[[\\")"), {}, ""},
      {"a string ending in a backslash closes", nested(128, R"("\\", [])"), {},
       "nesting deeper than 128 levels at line 1 column 135"},
      {"at the length limit", "[1, 2]", {.max_bytes = 6}, ""},
      {"over the length limit", "[1, 2] ", {.max_bytes = 6}, "text of 7 bytes exceeds the limit of 6 bytes"},
      {"huge", std::string(64 * 1024 * 1024 + 1, ' '), {},
       "text of 67108865 bytes exceeds the limit of 67108864 bytes"},
  };
  for (const Case& c : cases) {
    // The check on its own must reach the same verdict as the readers, which shows that a refusal
    // comes from the limits and not from the syntax.
    EXPECT_EQ(check_json_limits(c.text, c.limits).ok(), c.error.empty()) << c.name;
    for (const auto& [reader_name, read] : readers) {
      Result<json> r = read(c.text, c.limits);
      if (c.error.empty()) {
        EXPECT_TRUE(r.ok()) << c.name << " / " << reader_name << ": " << r.error();
      } else {
        ASSERT_FALSE(r.ok()) << c.name << " / " << reader_name;
        EXPECT_EQ(r.error(), c.error) << c.name << " / " << reader_name;
      }
    }
  }
}

TEST(JsonWriters, PrettyFormIsTwoBlanksSortedNoFinalLineFeed) {
  json tree = json::parse(R"({"zeta":[1,2.5,"x"],"alpha":{"inner":true,"empty":{}},"list":[],"n":null})");
  auto pretty = to_pretty_json(tree);
  ASSERT_TRUE(pretty.ok());
  // Empty containers stay on one line as {} and [], while filled ones put each element on its own
  // line.
  EXPECT_EQ(pretty.value(),
            "{\n"
            "  \"alpha\": {\n"
            "    \"empty\": {},\n"
            "    \"inner\": true\n"
            "  },\n"
            "  \"list\": [],\n"
            "  \"n\": null,\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"x\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(to_compact_json(tree).value(),
            R"({"alpha":{"empty":{},"inner":true},"list":[],"n":null,"zeta":[1,2.5,"x"]})");
  // An ordered record keeps the order of insertion. Sorted, exit_code would come before output.
  ordered_json record;
  record["command"] = "ls";
  record["output"] = "a\nb";
  record["exit_code"] = 0;
  EXPECT_EQ(to_compact_json(record).value(), R"({"command":"ls","output":"a\nb","exit_code":0})");
}

TEST(JsonWriters, InvalidUtf8IsAnErrorTextNotAnException) {
  // The library's dump throws on invalid UTF-8 by default, so the writer has to turn that into an
  // error result. The index counts bytes from zero within the string: o is 0, k is 1, the bad byte
  // is 2.
  json tree = {{"name", std::string("ok\xff")}};
  auto pretty = to_pretty_json(tree);
  ASSERT_FALSE(pretty.ok());
  EXPECT_EQ(pretty.error(), "invalid UTF-8 byte at index 2: 0xFF");
  // 0xC3 opens a two-byte sequence, and the string ends before the second byte. That gives a
  // different message from a byte that is wrong in itself.
  auto compact = to_compact_json(ordered_json{{"k", std::string("\xc3")}});
  ASSERT_FALSE(compact.ok());
  EXPECT_NE(compact.error().find("incomplete UTF-8 string"), std::string::npos) << compact.error();
}

// Plain text is only wrapped in quotes; every other text is written as the
// library's lossy compact dump writes it.
TEST(JsonWriters, QuotedTextIsTheLossyDumpOfTheText) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL, which a plain literal would lose on conversion to
  // std::string. The last text is the surrogate U+D800 encoded in three bytes, which is not valid
  // UTF-8.
  const std::string texts[] = {"", "x", "plain words", "Grüße 🙂 日本", "del\x7f", "a\"b", "back\\slash", "line\nend",
                               "tab\there", "zero\0byte"s, "\x1b[0m", "bad \xFF byte", "cut \xC3", "\xED\xA0\x80"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The arguments ask for one line, non-ASCII characters left as they are, and U+FFFD in place
    // of invalid bytes instead of an exception.
    EXPECT_EQ(quoted_json_text(text), json(text).dump(-1, ' ', false, json::error_handler_t::replace));
  }
  EXPECT_EQ(quoted_json_text("Grüße"), "\"Grüße\"");
}

TEST(JsonPaths, FindOnlyThroughObjects) {
  const json root = json::parse(R"({"a":{"b":{"c":"text","n":1}},"s":"x","l":[{"c":1}]})");
  EXPECT_EQ(*find_json_path(root, {"a", "b", "n"}), 1);
  // Compares addresses: an empty path gives the root itself, not a copy of it.
  EXPECT_EQ(find_json_path(root, {}), &root);
  EXPECT_EQ(find_json_path(root, {"a", "missing"}), nullptr);
  EXPECT_EQ(find_json_path(root, {"s", "c"}), nullptr);
  // An array is not searched, even though its only element is an object holding the key "c".
  EXPECT_EQ(find_json_path(root, {"l", "c"}), nullptr);
  EXPECT_EQ(find_json_path(json::array(), {"a"}), nullptr);
  ASSERT_NE(find_json_text(root, {"a", "b", "c"}), nullptr);
  EXPECT_EQ(*find_json_text(root, {"a", "b", "c"}), "text");
  // The path exists but ends at a number, and the text lookup reports that the same way as a
  // missing key.
  EXPECT_EQ(find_json_text(root, {"a", "b", "n"}), nullptr);
}

TEST(JsonPaths, MakeCreatesMissingObjectsAndStopsAtOtherTypes) {
  json root = json::parse(R"({"a":{"keep":1},"s":"x"})");
  // Only b and c are created. The object already at a is kept along with its content, and the
  // returned pointer leads into root, so the write below shows up in the tree.
  json* made = make_json_object_path(root, {"a", "b", "c"});
  ASSERT_NE(made, nullptr);
  (*made)["v"] = true;
  EXPECT_EQ(root, json::parse(R"({"a":{"keep":1,"b":{"c":{"v":true}}},"s":"x"})"));
  const json before = root;
  EXPECT_EQ(make_json_object_path(root, {"s", "t"}), nullptr);
  EXPECT_EQ(make_json_object_path(root, {"a", "keep"}), nullptr);
  // A path blocked by a text or a number leaves the tree as it was, so a caller can give up
  // without undoing anything.
  EXPECT_EQ(root, before);
  json array = json::array();
  EXPECT_EQ(make_json_object_path(array, {"a"}), nullptr);
  EXPECT_EQ(array, json::array());
}

// A null on the way is no setting of the user's: made into an object like a
// missing key, and never named as what stands in the way.
TEST(JsonPaths, NullCountsAsMissing) {
  json root = json::parse(R"({"a":null,"b":{"c":null},"n":null})");
  EXPECT_EQ(json_object_path_blocker(root, {"a", "x"}), std::nullopt);
  // Here the null is the last step of the path and not one on the way; it blocks no more than the
  // other.
  EXPECT_EQ(json_object_path_blocker(root, {"b", "c"}), std::nullopt);
  ASSERT_NE(make_json_object_path(root, {"a", "x"}), nullptr);
  ASSERT_NE(make_json_object_path(root, {"b", "c"}), nullptr);
  // n stays null because neither path passes through it.
  EXPECT_EQ(root, json::parse(R"({"a":{"x":{}},"b":{"c":{}},"n":null})"));
  // The top level is the exception: a null there is not turned into an object, and it is named as
  // the blocker.
  json top = nullptr;
  EXPECT_EQ(make_json_object_path(top, {"a"}), nullptr);
  EXPECT_EQ(json_object_path_blocker(top, {"a"}), "the top level is null");
}

TEST(JsonPaths, KindMismatchNamesWhatStandsInTheWay) {
  const json root = json::parse(R"({"p":{"allow":"*","list":[1],"none":null},"n":7,"z":null})");
  auto told = [&](std::initializer_list<std::string_view> path, JsonKind kind) {
    return json_kind_mismatch(root, path, kind);
  };
  // The last value on the path must be of the kind asked for, and the values before it must be
  // objects. Null or a missing key is no mismatch at either place.
  EXPECT_EQ(told({"p", "allow"}, JsonKind::array), "p.allow is a text, not an array");
  EXPECT_EQ(told({"p", "list"}, JsonKind::array), std::nullopt);
  EXPECT_EQ(told({"p", "list"}, JsonKind::object), "p.list is an array, not an object");
  EXPECT_EQ(told({"p", "none"}, JsonKind::array), std::nullopt);
  EXPECT_EQ(told({"p", "missing"}, JsonKind::array), std::nullopt);
  // The walk stops at n, so the message names n and the object needed there, not the array asked
  // for at the end.
  EXPECT_EQ(told({"n", "allow"}, JsonKind::array), "n is a number, not an object");
  EXPECT_EQ(told({"z", "allow"}, JsonKind::array), std::nullopt);
  EXPECT_EQ(told({"p"}, JsonKind::object), std::nullopt);
  EXPECT_EQ(json_kind_mismatch(json::array(), {"a"}, JsonKind::object), "the top level is an array, not an object");
}

}  // namespace
}  // namespace mossling
