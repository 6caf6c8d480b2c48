#include "flagwright/tokenizer.hpp"

#include <string_view>

#include "graphemes.hpp"

namespace flagwright {

namespace {

// "Begins with a dash" is about characters: a dash carrying a combining mark
// is a different character and makes an ordinary argument.
void tokenize_one(const std::string& argument, std::vector<Token>& tokens) {
  const std::vector<std::string_view> characters = detail::split_graphemes(argument);
  const bool dashed = characters.size() >= 2 && characters[0] == "-";
  if (dashed && characters[1] == "-") {
    // All of the rest is the name: "--due=today" names "due=today".
    tokens.push_back(Token::option(argument.substr(2)));
  } else if (dashed && characters.size() == 2) {
    tokens.push_back(Token::option(std::string(characters[1])));
  } else if (dashed) {
    for (std::size_t i = 1; i < characters.size(); ++i) tokens.push_back(Token::flag(std::string(characters[i])));
  } else {
    // A lone dash and the empty text are ordinary arguments.
    tokens.push_back(Token::argument(argument));
  }
}

}  // namespace

std::vector<Token> CommandLineTokenizer::tokenize(const std::vector<std::string>& arguments) {
  std::vector<Token> tokens;
  tokens.reserve(arguments.size());
  bool terminated = false;
  for (const std::string& argument : arguments) {
    if (terminated) {
      tokens.push_back(Token::argument(argument));
    } else if (argument == "--") {
      tokens.push_back(Token::terminator());
      terminated = true;
    } else {
      tokenize_one(argument, tokens);
    }
  }
  return tokens;
}

}  // namespace flagwright
