/*
 * Tokenizes an argument list, then walks the tokens once, sorting them into flags, option values
 * and positional text by name lookup in the signature. The walk shares one cursor: the main loop
 * steps past a token before handing it on, and handlers that take values move the cursor further.
 * Results are stored under a definition's label, not the name typed, so aliases land together. The
 * first bad token throws, which discards what was gathered so far.
 */
#include "flagwright/parser.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "flagwright/tokenizer.hpp"

namespace flagwright {

FlagwrightError::FlagwrightError(Kind kind, std::string subject, std::string value, std::string description)
    : kind_(kind), subject_(std::move(subject)), value_(std::move(value)), description_(std::move(description)) {}

FlagwrightError FlagwrightError::unknownOption(std::string name) {
  std::string description = fmt::format("Unknown option {}", name);
  return {Kind::unknownOption, std::move(name), {}, std::move(description)};
}

FlagwrightError FlagwrightError::missingValue(std::string option) {
  std::string description = fmt::format("Missing value for option {}", option);
  return {Kind::missingValue, std::move(option), {}, std::move(description)};
}

FlagwrightError FlagwrightError::unexpectedArgument(std::string argument) {
  std::string description = fmt::format("Unexpected argument: {}", argument);
  return {Kind::unexpectedArgument, std::move(argument), {}, std::move(description)};
}

FlagwrightError FlagwrightError::invalidValue(std::string option, std::string value) {
  std::string description = fmt::format("Invalid value '{}' for option {}", value, option);
  return {Kind::invalidValue, std::move(option), std::move(value), std::move(description)};
}

namespace {

// Bare name text -> definition; a later entry for the same text replaces the
// earlier one, so the last definition to claim a name wins.
template <class Definition>
std::map<std::string, const Definition*> lookup_by_name(const std::vector<Definition>& definitions) {
  // The pointers refer into `definitions`, so that vector must outlive the map and stay
  // unmodified. Keys ignore whether a name is short or long: a short `v` also matches `--v`.
  std::map<std::string, const Definition*> lookup;
  for (const Definition& definition : definitions) {
    for (const FlagwrightName& name : definition.names) lookup[name.text] = &definition;
  }
  return lookup;
}

// One walk over the tokens of one parse.
class Walk {
 public:
  Walk(const CommandSignature& signature, std::vector<Token> tokens)
      : tokens_(std::move(tokens)),
        options_(lookup_by_name(signature.options)),
        flags_(lookup_by_name(signature.flags)) {
    // With several `remaining` options, the first one declared receives the words after `--`.
    for (const OptionDefinition& option : signature.options) {
      if (option.parsing == OptionParsingStrategy::remaining) {
        catch_all_ = &option;
        break;
      }
    }
  }

  ParsedValues run() {
    while (next_ < tokens_.size()) {
      const Token& token = tokens_[next_++];
      switch (token.kind) {
        case Token::Kind::argument:
          values_.positional.push_back(token.text);
          break;
        case Token::Kind::flag:
          take_cluster_flag(token.text);
          break;
        case Token::Kind::option:
          take_option(token.text);
          break;
        case Token::Kind::terminator:
          take_terminated_rest();
          break;
      }
    }
    return std::move(values_);
  }

 private:
  void take_cluster_flag(const std::string& name) {
    // Only flags cluster; a cluster letter that names an option is unknown here.
    auto flag = flags_.find(name);
    if (flag == flags_.end()) throw FlagwrightError::unknownOption("-" + name);
    values_.flags.insert(flag->second->label);
  }

  void take_option(const std::string& name) {
    // Options are looked up before flags, so an option hides a flag of the same name here.
    if (auto option = options_.find(name); option != options_.end()) {
      std::vector<std::string> values = collect_values(*option->second, name);
      // Indexing creates the entry even when `values` is empty, so an option given without values
      // still shows up. Repeats accumulate: for a single-value option, `--tag a --tag b` stores a,
      // then b.
      std::vector<std::string>& stored = values_.options[option->second->label];
      stored.insert(stored.end(), values.begin(), values.end());
      return;
    }
    auto flag = flags_.find(name);
    // Reported with two dashes even when typed with one ("-x" -> "--x").
    if (flag == flags_.end()) throw FlagwrightError::unknownOption("--" + name);
    values_.flags.insert(flag->second->label);
  }

  std::vector<std::string> collect_values(const OptionDefinition& option, const std::string& typed_name) {
    std::vector<std::string> values;
    switch (option.parsing) {
      case OptionParsingStrategy::singleValue:
        // The value must be a plain argument token. `-5` is tokenized as an option, so `--count
        // -5` fails as a missing value, and so does a following `--`.
        if (next_ >= tokens_.size() || tokens_[next_].kind != Token::Kind::argument) {
          throw FlagwrightError::missingValue(typed_name);
        }
        values.push_back(tokens_[next_++].text);
        break;
      case OptionParsingStrategy::upToNextOption:
        // Taking nothing is allowed. With `a b -v` ahead, this takes a and b and leaves `-v` for
        // the main loop.
        while (next_ < tokens_.size() && tokens_[next_].kind == Token::Kind::argument) {
          values.push_back(tokens_[next_++].text);
        }
        break;
      case OptionParsingStrategy::remaining:
        // Everything left that is an argument; options, flags and "--" among
        // them are dropped, and the walk ends here.
        for (; next_ < tokens_.size(); ++next_) {
          if (tokens_[next_].kind == Token::Kind::argument) values.push_back(tokens_[next_].text);
        }
        break;
    }
    return values;
  }

  void take_terminated_rest() {
    // After "--" the tokenizer yields only arguments.
    std::vector<std::string> rest;
    for (; next_ < tokens_.size(); ++next_) rest.push_back(tokens_[next_].text);
    // For `-- a -b` both words go to the catch-all's label, behind values it already holds, or
    // else to the positionals. With nothing after `--`, no entry is created.
    if (catch_all_ == nullptr) {
      values_.positional.insert(values_.positional.end(), rest.begin(), rest.end());
    } else if (!rest.empty()) {
      std::vector<std::string>& stored = values_.options[catch_all_->label];
      stored.insert(stored.end(), rest.begin(), rest.end());
    }
  }

  std::vector<Token> tokens_;
  // Index of the next unread token; while a handler runs, it is already past the token being
  // handled.
  std::size_t next_ = 0;
  std::map<std::string, const OptionDefinition*> options_;
  std::map<std::string, const FlagDefinition*> flags_;
  const OptionDefinition* catch_all_ = nullptr;
  ParsedValues values_;
};

}  // namespace

// A fresh walk per call keeps parses independent. Its pointers into `signature` stay valid because
// the walk ends within this one expression.
ParsedValues CommandParser::parse(const std::vector<std::string>& arguments) const {
  return Walk(signature, CommandLineTokenizer::tokenize(arguments)).run();
}

}  // namespace flagwright
