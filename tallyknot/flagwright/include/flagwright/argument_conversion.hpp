#pragma once
// Turning one argument text into a typed value, for the declarative command
// definitions. A type takes part by specialising ArgumentConversion with
//   static std::optional<T> fromArgument(std::string_view argument);  // nullopt = refused
//   static std::string typeName();  // unqualified name, for diagnostics
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace flagwright {

template <class T>
struct ArgumentConversion {};

template <class T>
concept ExpressibleFromArgument = requires(std::string_view argument) {
  { ArgumentConversion<T>::fromArgument(argument) } -> std::same_as<std::optional<T>>;
  { ArgumentConversion<T>::typeName() } -> std::convertible_to<std::string>;
};

template <ExpressibleFromArgument T>
std::optional<T> fromArgument(std::string_view argument) {
  return ArgumentConversion<T>::fromArgument(argument);
}

// A slice that keeps its own copy of the text it spans, so it cannot dangle
// the way a string_view over a temporary argument would.
class Substring {
 public:
  // Spans the whole of `base`.
  explicit Substring(std::string base) : base_(std::move(base)) {}

  std::string_view view() const { return base_; }
  const std::string& base() const { return base_; }

  friend bool operator==(const Substring& a, const Substring& b) { return a.view() == b.view(); }

 private:
  std::string base_;
};

template <>
struct ArgumentConversion<std::string> {
  static std::optional<std::string> fromArgument(std::string_view argument) { return std::string(argument); }
  static std::string typeName() { return "String"; }
};

template <>
struct ArgumentConversion<Substring> {
  static std::optional<Substring> fromArgument(std::string_view argument) {
    return Substring(std::string(argument));
  }
  static std::string typeName() { return "Substring"; }
};

// The native integer is `long` (64 bits here); `long long` stands for the
// explicitly 64-bit integer and `int` for the 32-bit one.
static_assert(sizeof(long) == 8, "the native integer is expected to be 64 bits wide");

template <>
struct ArgumentConversion<long> {
  static std::optional<long> fromArgument(std::string_view argument);
  static std::string typeName() { return "Int"; }
};

template <>
struct ArgumentConversion<long long> {
  static std::optional<long long> fromArgument(std::string_view argument);
  static std::string typeName() { return "Int64"; }
};

template <>
struct ArgumentConversion<int> {
  static std::optional<int> fromArgument(std::string_view argument);
  static std::string typeName() { return "Int32"; }
};

template <>
struct ArgumentConversion<double> {
  // A complete strtod number in the C locale, whatever the process locale.
  // Values too large for a double are refused rather than turned into an
  // infinity; values too small give the nearest representable value.
  static std::optional<double> fromArgument(std::string_view argument);
  static std::string typeName() { return "Double"; }
};

template <>
struct ArgumentConversion<bool> {
  static std::optional<bool> fromArgument(std::string_view argument);
  static std::string typeName() { return "Bool"; }
};

// The wrapped type decides; its refusal is a refusal here too, never a
// present-but-empty optional.
template <ExpressibleFromArgument T>
struct ArgumentConversion<std::optional<T>> {
  static std::optional<std::optional<T>> fromArgument(std::string_view argument) {
    std::optional<T> value = ArgumentConversion<T>::fromArgument(argument);
    if (!value) return std::nullopt;
    return std::optional<T>(std::move(*value));
  }
  static std::string typeName() { return "Optional<" + ArgumentConversion<T>::typeName() + ">"; }
};

// Comma-separated; empty pieces are dropped and pieces are not trimmed. The
// first refused piece refuses the whole text.
template <ExpressibleFromArgument T>
struct ArgumentConversion<std::vector<T>> {
  static std::optional<std::vector<T>> fromArgument(std::string_view argument) {
    std::vector<T> values;
    while (!argument.empty()) {
      const std::size_t comma = argument.find(',');
      const std::string_view piece = argument.substr(0, comma);
      argument = comma == std::string_view::npos ? std::string_view() : argument.substr(comma + 1);
      if (piece.empty()) continue;
      std::optional<T> value = ArgumentConversion<T>::fromArgument(piece);
      if (!value) return std::nullopt;
      values.push_back(std::move(*value));
    }
    return values;
  }
  static std::string typeName() { return "Array<" + ArgumentConversion<T>::typeName() + ">"; }
};

}  // namespace flagwright
