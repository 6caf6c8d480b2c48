/*
 * Checks which texts fromArgument turns into a value for each supported type and which it refuses
 * by returning an empty optional. Two helpers run tables of accepted and refused texts, so a test
 * mostly consists of its data. The shared kNoInteger list is run against every integer width
 * tested here, and each width adds its own limits. The last fixture repeats part of the double
 * checks under a process locale that writes a decimal comma, then puts the numeric locale back.
 */
#include "flagwright/argument_conversion.hpp"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace flagwright {
namespace {

template <class T>
struct Accepted {
  const char* text;
  T value;
};

// The ASSERT leaves only this helper when a text is refused, which keeps the dereference below
// valid. The remaining cases of that table are then skipped, but the calling test goes on.
template <class T>
void expect_accepted(const std::vector<Accepted<T>>& cases) {
  for (const auto& c : cases) {
    const std::optional<T> value = fromArgument<T>(c.text);
    ASSERT_TRUE(value.has_value()) << "refused '" << c.text << "'";
    EXPECT_EQ(*value, c.value) << "for '" << c.text << "'";
  }
}

// Takes std::string rather than C strings so that a text with an embedded NUL arrives at full
// length.
template <class T>
void expect_refused(const std::vector<std::string>& texts) {
  for (const auto& text : texts) EXPECT_FALSE(fromArgument<T>(text).has_value()) << "accepted '" << text << "'";
}

// Refused by every integer width.
const std::vector<std::string> kNoInteger = {"",    "+",   "-",    " 7",   "7 ", "7\n", "1e3", "0x10",
                                              "1.0", "+-1", "\u0663" /* Arabic-Indic three */, "7x"};

TEST(ArgumentConversionTest, NativeInteger) {
  // Leading zeros do not count towards the range: the 23-character text ending in 9 is longer than
  // the largest long and still gives 9. The limits written here need a 64-bit long.
  expect_accepted<long>({{"+7", 7},
                         {"-0", 0},
                         {"07", 7},
                         {"-42", -42},
                         {"9223372036854775807", std::numeric_limits<long>::max()},
                         {"-9223372036854775808", std::numeric_limits<long>::min()},
                         {"00000000000000000000009", 9}});
  expect_refused<long>(kNoInteger);
  // The first two texts lie exactly one beyond each end of the range, so a conversion that wraps
  // or clamps would be caught.
  expect_refused<long>({"9223372036854775808", "-9223372036854775809", "99999999999999999999"});
}

TEST(ArgumentConversionTest, Int64) {
  expect_accepted<long long>({{"-9223372036854775808", std::numeric_limits<long long>::min()}, {"+1", 1}});
  expect_refused<long long>(kNoInteger);
  expect_refused<long long>({"9223372036854775808"});
}

TEST(ArgumentConversionTest, Int32) {
  expect_accepted<int>({{"2147483647", 2147483647}, {"-2147483648", std::numeric_limits<int>::min()}, {"+7", 7}});
  expect_refused<int>(kNoInteger);
  // The last text fits in 64 bits but not in 32, which catches parsing as a wide integer and then
  // narrowing.
  expect_refused<int>({"2147483648", "-2147483649", "9223372036854775807"});
}

TEST(ArgumentConversionTest, Double) {
  expect_accepted<double>({{"1.5", 1.5},
                           {"-2e3", -2000.0},
                           {"0x1p4", 16.0},
                           {"+.5", 0.5},
                           {"inf", std::numeric_limits<double>::infinity()},
                           {"-Infinity", -std::numeric_limits<double>::infinity()},
                           {"1e-400", 0.0}});  // underflow gives the nearest value
  // NaN compares unequal even to itself, so it cannot go through the EXPECT_EQ in expect_accepted.
  const std::optional<double> nan = fromArgument<double>("nan");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  // Overflow is refused rather than silently becoming an infinity.
  expect_refused<double>({"", " 1", "\t1", "1 ", "1\n", "1,5", "abc", "1.5x", "1e400", "-1e400"});
  // The literal is split because "\05" would be read as one octal escape. The explicit length 3
  // keeps the NUL and the 5, so a conversion that stops at the NUL would wrongly accept "1".
  expect_refused<double>({std::string("1\0" "5", 3)});
}

TEST(ArgumentConversionTest, Bool) {
  expect_accepted<bool>({{"true", true},
                         {"True", true},
                         {"T", true},
                         {"1", true},
                         {"YES", true},
                         {"y", true},
                         {"false", false},
                         {"f", false},
                         {"0", false},
                         {"No", false},
                         {"N", false}});
  expect_refused<bool>({"", "on", "off", " yes", "yes ", "2", "tru", "\u0131"});
}

TEST(ArgumentConversionTest, TextAndSliceTakeAnything) {
  expect_accepted<std::string>({{"", ""}, {" spaced ", " spaced "}, {"--x", "--x"}});
  const std::optional<Substring> slice = fromArgument<Substring>("whole text");
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(slice->view(), "whole text");
}

TEST(ArgumentConversionTest, OptionalFollowsTheWrappedType) {
  const std::optional<std::optional<long>> present = fromArgument<std::optional<long>>("5");
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ(*present, std::optional<long>(5));
  EXPECT_FALSE(fromArgument<std::optional<long>>("five").has_value());
}

TEST(ArgumentConversionTest, ListSplitsAtCommas) {
  using Ints = std::vector<long>;
  // Empty pieces are dropped rather than refused: "1,,2" gives two elements, and "" or ",," gives
  // an empty list that still counts as a success.
  expect_accepted<Ints>({{"1,2,3", {1, 2, 3}}, {"1,,2", {1, 2}}, {"", {}}, {",,", {}}, {",7,", {7}}});
  // Pieces are not trimmed; one refused piece refuses all.
  expect_refused<Ints>({"1, 2", "1,x", "x"});
  expect_accepted<std::vector<std::string>>({{"a, b", {"a", " b"}}});
}

TEST(ArgumentConversionTest, TypeNamesForDiagnostics) {
  EXPECT_EQ(ArgumentConversion<long>::typeName(), "Int");
  EXPECT_EQ(ArgumentConversion<long long>::typeName(), "Int64");
  EXPECT_EQ(ArgumentConversion<int>::typeName(), "Int32");
  EXPECT_EQ(ArgumentConversion<std::vector<std::optional<std::string>>>::typeName(), "Array<Optional<String>>");
}

// A process locale with a decimal comma must not change what is accepted.
class CommaLocaleTest : public testing::Test {
 protected:
  // Builds the locale in a directory named after the process id, so parallel test processes do not
  // collide. LOCPATH has to be set before setlocale, which searches it. Where no such locale can
  // be built or found, the test is skipped.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("flagwright-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) setenv("LOCPATH", dir_.c_str(), 1);
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale could be made";
  }
  // Also runs after a skip in SetUp. The locale belongs to the whole process, so leaving the comma
  // in place would affect later tests.
  void TearDown() override {
    setlocale(LC_NUMERIC, "C");
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

TEST_F(CommaLocaleTest, DoubleStillReadsThePoint) {
  // Proves that the comma is really in force; otherwise the checks below would pass without
  // testing anything. The std::string makes this a comparison of text, not of pointers.
  ASSERT_EQ(localeconv()->decimal_point, std::string(","));
  expect_accepted<double>({{"1.5", 1.5}, {"-2e3", -2000.0}});
  expect_refused<double>({"1,5"});
}

}  // namespace
}  // namespace flagwright
