#pragma once
// Classifies command-line arguments by their dashes alone, before any
// signature is known.
#include <string>
#include <utility>
#include <vector>

namespace flagwright {

struct Token {
  enum class Kind {
    option,      // "--name", or "-" and exactly one character; text = the name
    flag,        // one character of a cluster such as "-abc"
    argument,    // anything else, text unchanged
    terminator,  // "--"; every later argument is an `argument`
  };

  Kind kind = Kind::argument;
  std::string text;  // empty for the terminator

  static Token option(std::string name) { return {Kind::option, std::move(name)}; }
  static Token flag(std::string name) { return {Kind::flag, std::move(name)}; }
  static Token argument(std::string text) { return {Kind::argument, std::move(text)}; }
  static Token terminator() { return {Kind::terminator, {}}; }

  friend bool operator==(const Token&, const Token&) = default;
};

struct CommandLineTokenizer {
  // "Character" here is a user-perceived character (grapheme cluster), not a
  // byte: "-é" is one option even when the é is written decomposed.
  static std::vector<Token> tokenize(const std::vector<std::string>& arguments);
};

}  // namespace flagwright
