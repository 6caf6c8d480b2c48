/*
 * Runs literal texts through the skill metadata reader, the metadata writer and the front matter
 * reader, and compares the results exactly. Two tests walk a table of rows, so a new edge case is
 * one more row whose label is printed on failure. The round trip between them hands the reader's
 * result to the writer and compares the dumped text, which makes key order and the writing of
 * absent values part of what is checked.
 */
#include "skills/skill_metadata.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

TEST(SkillMetadataReader, AcceptsOrRefusesTheWholeFile) {
  // Duplicate keys are refused in the root, in a permission and in the readiness check, even when
  // the repeated key is unknown. Inside the value of an unknown key they pass: "nested" holds "x"
  // twice and the row is still valid.
  struct Case {
    const char* what;
    const char* text;
    bool valid;
  } cases[] = {
      {"empty object", "  {}\n", true},
      {"unknown key", R"({"colour":"green","nested":{"x":1,"x":2}})", true},
      {"unknown key twice", R"({"colour":1,"colour":2})", false},
      {"null is absent", R"({"icon":null,"readiness_check":null,"permissions":null})", true},
      {"permission without optional keys",
       R"({"permissions":[{"id":"a","label":"A","check_command":"true"}]})", true},
      {"duplicate key", R"({"version":"1","version":"2"})", false},
      {"duplicate key in a permission",
       R"({"permissions":[{"id":"a","id":"b","label":"A","check_command":"true"}]})", false},
      {"duplicate key in the readiness check",
       R"({"readiness_check":{"command":"a","command":"b"}})", false},
      {"wrong type", R"({"version":1})", false},
      {"wrong type in a list", R"({"whitelist":["a@b.c",3]})", false},
      {"boolean as text", R"({"dev_only":"true"})", false},
      {"permission without check_command", R"({"permissions":[{"id":"a","label":"A"}]})", false},
      {"permission with null check_command",
       R"({"permissions":[{"id":"a","label":"A","check_command":null}]})", false},
      {"readiness check without command", R"({"readiness_check":{"label":"Ready"}})", false},
      {"permissions not a list", R"({"permissions":{}})", false},
      {"array root", "[]", false},
      {"trailing text", "{} x", false},
      {"not JSON", "{version: '1'}", false},
  };
  for (const Case& c : cases) {
    Result<SkillMetadata> r = parse_skill_metadata(c.text);
    EXPECT_EQ(r.ok(), c.valid) << c.what << (r ? "" : ": " + r.error());
    // A refusal has to say something: an empty error text would leave the caller with nothing to
    // show.
    if (!r) {
      EXPECT_FALSE(r.error().empty()) << c.what;
    }
  }
}

TEST(SkillMetadataReader, ReadsEveryFieldAndWritesEveryKeyInOrder) {
  // The keys come in a different order from the expected output, with "exclude" first here and
  // last there, so the writer cannot pass by echoing its input.
  Result<SkillMetadata> m = parse_skill_metadata(R"({
    "exclude": ["docs"], "author": "mossling", "version": "1.2.0", "icon": "📝",
    "display_name": "Notes", "category": "productivity", "dev_only": false,
    "agent_only": true, "whitelist": ["a@example.com"],
    "permissions": [{"id": "notes", "label": "Notes access", "check_command": "true",
                     "tcc_service": "kTCCServiceAppleEvents"}],
    "readiness_check": {"command": "test -f token"}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->author, "mossling");
  // The list is optional in the result, so its presence is asserted before at(0) dereferences it.
  ASSERT_TRUE(m->permissions);
  EXPECT_EQ(m->permissions->at(0).tcc_service, "kTCCServiceAppleEvents");
  // Optional keys left out of the permission and the readiness check, such as settings_url and
  // label, come back as null instead of being dropped.
  EXPECT_EQ(skill_metadata_json(*m).dump(),
            R"({"display_name":"Notes","icon":"📝","version":"1.2.0","category":"productivity",)"
            R"("author":"mossling","dev_only":false,"agent_only":true,)"
            R"("whitelist":["a@example.com"],"permissions":[{"id":"notes",)"
            R"("label":"Notes access","check_command":"true","settings_url":null,)"
            R"("tcc_service":"kTCCServiceAppleEvents","target_bundle_id":null}],)"
            R"("readiness_check":{"command":"test -f token","label":null},"exclude":["docs"]})");

  // An empty object is valid and still yields all eleven keys, each null.
  Result<SkillMetadata> empty = parse_skill_metadata("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(skill_metadata_json(*empty).dump(),
            R"({"display_name":null,"icon":null,"version":null,"category":null,"author":null,)"
            R"("dev_only":null,"agent_only":null,"whitelist":null,"permissions":null,)"
            R"("readiness_check":null,"exclude":null})");
}

TEST(SkillFrontMatterReader, TakesNameAndDescriptionBetweenTheMarkers) {
  struct Case {
    const char* what;
    const char* text;
    // A missing key and an empty value both give an empty string, so the reader's result does not
    // tell them apart.
    SkillFrontMatter expected;
  } cases[] = {
      {"plain", "---\nname: weather\ndescription: Get the weather\n---\n# Weather\nname: body\n",
       {"weather", "Get the weather"}},
      {"carriage returns and indented keys",
       "---\r\n  name: weather  \r\n\tdescription:   Get the weather\r\n---\r\n",
       {"weather", "Get the weather"}},
      {"blank first line", "\n---\nname: weather\n---\n", {}},
      {"four dashes", "----\nname: weather\n----\n", {}},
      {"empty name", "---\nname:\ndescription: d\n---\n", {"", "d"}},
      {"capitalised key", "---\nName: weather\n---\n", {}},
      {"quotes kept, later line wins", "---\nname: a\nname: \"b\"\n---\n", {"\"b\"", ""}},
      {"no closing marker", "---\nfoo: bar\n\n# Title\ndescription: late\n", {"", "late"}},
      {"key inside a word", "---\nnickname: x\nname:x\n---\n", {"x", ""}},
      {"empty text", "", {}},
  };
  // Without a closing marker the reader goes on to the end of the text, which is why "description:
  // late" is found after the title.
  for (const Case& c : cases) EXPECT_EQ(parse_skill_front_matter(c.text), c.expected) << c.what;
}

}  // namespace
}  // namespace mossling
