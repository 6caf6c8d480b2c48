/*
 * Carries either a value or an error text out of a function. The general form keeps both in a
 * variant and tells them apart by index; the void form has no value and keeps a flag beside the
 * text.
 */
#pragma once
// A value or an error text. Every fallible function in the project returns one;
// callers propagate with `if (!r) return Err(r.error());`.
#include <string>
#include <utility>
#include <variant>

namespace mossling {

struct Err {
  std::string text;
  explicit Err(std::string t) : text(std::move(t)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Built by index rather than by type, so that Result<std::string> still tells a value from an
  // error.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Err err) : v_(std::in_place_index<1>, std::move(err.text)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws when the result holds an error, so ok() is tested first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, std::string> v_;
};

struct Unit {};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Unit) {}
  Result(Err err) : err_(std::move(err.text)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_; }

 private:
  std::string err_;
  // This decides, not the text: an Err with empty text is still a failure.
  bool failed_ = false;
};

}  // namespace mossling
