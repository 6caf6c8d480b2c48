#pragma once
// Declarative command definitions: a command type whose members are options,
// arguments, flags and option groups, described into a CommandSignature.
//
// Without reflection a command type lists its members itself, in declaration
// order, with their names:
//
//   struct Add {
//     Flag _force{false, NameSpecification::long_(), "Skip confirmation"};
//     Option<std::string> list{NameSpecification::shortAndLong(), "List name"};
//     Argument<std::optional<std::string>> title{"Reminder title"};
//     template <class Visit> void visitMembers(Visit& visit) const {
//       visit("_force", _force);
//       visit("list", list);
//       visit("title", title);
//     }
//   };
//   CommandSignature signature = CommandSignature::describe(Add{});
//
// Members that are no declaration may be visited too and are skipped, as are
// members visited with an empty name.
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "flagwright/argument_conversion.hpp"
#include "flagwright/command_model.hpp"
#include "flagwright/name_specification.hpp"

namespace flagwright {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// Carried only by optional types: tells whether a declaration's value may be absent.
template <class T>
concept OptionalProtocol = kIsOptional<T>;

// Value types an OptionGroup can hold: made without arguments.
template <class T>
concept FlagwrightParsable = std::default_initializable<T>;

// A declaration that adds one definition to a signature. `register` is a C++
// keyword, hence the trailing underscore. The label given is the member name.
class FlagwrightMetadata {
 public:
  FlagwrightMetadata() = default;
  FlagwrightMetadata(const FlagwrightMetadata&) = default;
  FlagwrightMetadata(FlagwrightMetadata&&) = default;
  FlagwrightMetadata& operator=(const FlagwrightMetadata&) = default;
  FlagwrightMetadata& operator=(FlagwrightMetadata&&) = default;
  virtual ~FlagwrightMetadata() = default;

  virtual void register_(const std::string& label, CommandSignature& signature) const = 0;
};

// A declaration that adds a whole group signature.
class FlagwrightOptionGroup {
 public:
  FlagwrightOptionGroup() = default;
  FlagwrightOptionGroup(const FlagwrightOptionGroup&) = default;
  FlagwrightOptionGroup(FlagwrightOptionGroup&&) = default;
  FlagwrightOptionGroup& operator=(const FlagwrightOptionGroup&) = default;
  FlagwrightOptionGroup& operator=(FlagwrightOptionGroup&&) = default;
  virtual ~FlagwrightOptionGroup() = default;

  virtual void register_(const std::string& label, CommandSignature& signature) const = 0;
};

namespace detail {
// Reading a declaration that was never given a value of a non-optional type is
// a programming error: reports it on standard error and aborts.
[[noreturn]] void unbound_read(std::string_view declaration, const std::string& type_name);
}  // namespace detail

template <ExpressibleFromArgument T>
class Option : public FlagwrightMetadata {
 public:
  Option(T wrappedValue, NameSpecification name, std::optional<std::string> help = std::nullopt,
         OptionParsingStrategy parsing = OptionParsingStrategy::singleValue)
      : storage(std::move(wrappedValue)), nameSpecifications{std::move(name)}, help(std::move(help)),
        parsing(parsing) {}
  explicit Option(NameSpecification name, std::optional<std::string> help = std::nullopt,
                  OptionParsingStrategy parsing = OptionParsingStrategy::singleValue)
      : nameSpecifications{std::move(name)}, help(std::move(help)), parsing(parsing) {}
  explicit Option(std::vector<NameSpecification> names, std::optional<std::string> help = std::nullopt,
                  OptionParsingStrategy parsing = OptionParsingStrategy::singleValue)
      : nameSpecifications(std::move(names)), help(std::move(help)), parsing(parsing) {}

  // The stored value; absent for an optional type; else aborts.
  T wrappedValue() const {
    if (storage) return *storage;
    if constexpr (OptionalProtocol<T>) {
      return T{};
    } else {
      detail::unbound_read("option", ArgumentConversion<T>::typeName());
    }
  }
  void setWrappedValue(T value) { storage = std::move(value); }

  void register_(const std::string& label, CommandSignature& signature) const override {
    std::string sanitized = detail::sanitized_label(label);
    std::vector<FlagwrightName> names = detail::names_for(nameSpecifications, sanitized);
    signature.options.push_back(OptionDefinition::make(std::move(sanitized), std::move(names), help, parsing));
  }

  std::optional<T> storage;
  std::vector<NameSpecification> nameSpecifications;
  std::optional<std::string> help;
  OptionParsingStrategy parsing = OptionParsingStrategy::singleValue;
};

template <ExpressibleFromArgument T>
class Argument : public FlagwrightMetadata {
 public:
  Argument(T wrappedValue, std::optional<std::string> help)
      : storage(std::move(wrappedValue)), help(std::move(help)) {}
  explicit Argument(std::optional<std::string> help) : help(std::move(help)) {}
  Argument() = default;

  // The stored value; absent for an optional type; else aborts.
  T wrappedValue() const {
    if (storage) return *storage;
    if constexpr (OptionalProtocol<T>) {
      return T{};
    } else {
      detail::unbound_read("argument", ArgumentConversion<T>::typeName());
    }
  }
  void setWrappedValue(T value) { storage = std::move(value); }

  void register_(const std::string& label, CommandSignature& signature) const override {
    signature.arguments.push_back(
        ArgumentDefinition::make(detail::sanitized_label(label), help, OptionalProtocol<T>));
  }

  std::optional<T> storage;
  std::optional<std::string> help;
};

class Flag : public FlagwrightMetadata {
 public:
  Flag(bool wrappedValue, NameSpecification name, std::optional<std::string> help = std::nullopt)
      : wrappedValue(wrappedValue), nameSpecifications{std::move(name)}, help(std::move(help)) {}
  Flag(bool wrappedValue, std::vector<NameSpecification> names, std::optional<std::string> help = std::nullopt)
      : wrappedValue(wrappedValue), nameSpecifications(std::move(names)), help(std::move(help)) {}

  void register_(const std::string& label, CommandSignature& signature) const override {
    std::string sanitized = detail::sanitized_label(label);
    std::vector<FlagwrightName> names = detail::names_for(nameSpecifications, sanitized);
    signature.flags.push_back(FlagDefinition::make(std::move(sanitized), std::move(names), help));
  }

  bool wrappedValue = false;
  std::vector<NameSpecification> nameSpecifications;
  std::optional<std::string> help;
};

template <FlagwrightParsable T>
class OptionGroup : public FlagwrightOptionGroup {
 public:
  OptionGroup() = default;
  explicit OptionGroup(T wrappedValue) : wrappedValue(std::move(wrappedValue)) {}

  // The group's own signature, whatever the label.
  void register_(const std::string&, CommandSignature& signature) const override {
    signature.optionGroups.push_back(CommandSignature::describe(wrappedValue));
  }

  T wrappedValue{};
};

namespace detail {

struct DescribeVisitor {
  CommandSignature& signature;

  template <class Member>
  void operator()(std::string_view name, const Member& member) {
    if (name.empty()) return;
    if constexpr (std::is_base_of_v<FlagwrightMetadata, Member>) {
      static_cast<const FlagwrightMetadata&>(member).register_(std::string(name), signature);
    } else if constexpr (std::is_base_of_v<FlagwrightOptionGroup, Member>) {
      static_cast<const FlagwrightOptionGroup&>(member).register_(std::string(name), signature);
    }
  }
};

}  // namespace detail

// Any value can be described; one that lists no members has an empty signature.
template <class Command>
CommandSignature CommandSignature::describe(const Command& command) {
  CommandSignature signature;
  if constexpr (requires(detail::DescribeVisitor& visit) { command.visitMembers(visit); }) {
    detail::DescribeVisitor visit{signature};
    command.visitMembers(visit);
  }
  return signature;
}

}  // namespace flagwright
