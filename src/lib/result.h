// Result<T>: either a value or the one error text a command answers.
//
// Errors travel as values across module boundaries; no exception leaves a
// module. The text is exactly what the user sees, so build it where the
// context is known and pass it on unchanged.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace morvo {

struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

struct Unit {};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }
  const std::string& error_text() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

}  // namespace morvo

#define MORVO_CONCAT_INNER(a, b) a##b
#define MORVO_CONCAT(a, b) MORVO_CONCAT_INNER(a, b)

// MORVO_TRY(decl, expr): evaluates expr (a Result); on error returns the error
// from the enclosing function, else declares decl from the value.
#define MORVO_TRY(decl, expr) MORVO_TRY_IMPL(MORVO_CONCAT(morvo_try_, __LINE__), decl, expr)
#define MORVO_TRY_IMPL(tmp, decl, expr)            \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  decl = std::move(tmp).value()

// MORVO_CHECK(expr): evaluates expr (a Result<Unit> or any Result); returns its error.
#define MORVO_CHECK(expr)                                                       \
  do {                                                                          \
    auto morvo_check_r = (expr);                                                \
    if (!morvo_check_r.ok()) return std::move(morvo_check_r).error();           \
  } while (0)
