#pragma once
// How a declarative option or flag names itself, and how those naming rules
// become FlagwrightNames for a member's label.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flagwright/command_model.hpp"

namespace flagwright {

struct NameSpecification {
  enum class Kind { short_, longName, customShort, customLong, automatic, shortAndLong };

  Kind kind = Kind::automatic;
  std::string text;  // the character or long name, when the kind carries one
  // Kept as given; nothing reads it.
  bool allowingJoined = false;

  static NameSpecification short_(std::string character) { return {Kind::short_, std::move(character)}; }
  static NameSpecification longName(std::string name) { return {Kind::longName, std::move(name)}; }
  static NameSpecification customShort(std::string character, bool allowingJoined = false) {
    return {Kind::customShort, std::move(character), allowingJoined};
  }
  static NameSpecification customLong(std::string name) { return {Kind::customLong, std::move(name)}; }
  // A long name derived from the label.
  static NameSpecification automatic() { return {Kind::automatic, {}}; }
  // The label's first character as a short name, then the derived long name.
  static NameSpecification shortAndLong() { return {Kind::shortAndLong, {}}; }

  static NameSpecification long_() { return automatic(); }
  static NameSpecification long_(std::string name) { return longName(std::move(name)); }

  friend bool operator==(const NameSpecification&, const NameSpecification&) = default;
};

namespace detail {

// A member name without its one leading underscore, if it has one.
std::string sanitized_label(std::string_view member_name);

// The long name derived from a label: words split at separators and at case
// changes, joined by "-", lower case ("jsonOutput" -> "json-output",
// "XMLParser" -> "xml-parser").
std::string normalized_long_name(std::string_view label);

// The names for `label`, one naming rule after another, in order. Never
// produces alias names.
std::vector<FlagwrightName> names_for(const std::vector<NameSpecification>& rules,
                                      std::string_view label);

}  // namespace detail

}  // namespace flagwright
