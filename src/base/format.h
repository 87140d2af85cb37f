// printf-style formatting that never hands outside text to the C library as a
// format: the format is parsed here and each directive formats one argument.
//
// Directives: %d %i (integers), %x %X (integers in hex), %s (strings, errors),
// %v (strings, errors, integers, reals), %w (an Error: inserts its text and makes
// it the cause in Errorf), %q (a quoted string), %c (a code point), %f %e %g
// (reals), %t (booleans), %% . Flags "-+ 0#", a width and a precision are
// accepted; a string's width and precision count code points, not bytes.
// A directive without a matching argument prints "%!d(MISSING)"; a spare
// argument prints nothing.
//
// Thread safety: all functions are pure.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace quorvel::base {

// One formatting argument, borrowed for the length of a call.
struct FormatArg {
  enum class Kind { Int, Uint, Double, Bool, String, Err } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view s;
  const Error* err = nullptr;

  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && std::is_signed_v<T>)
  FormatArg(T v) : kind(Kind::Int), i(v) {}
  template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && std::is_unsigned_v<T>)
  FormatArg(T v) : kind(Kind::Uint), u(v) {}
  FormatArg(bool v) : kind(Kind::Bool), i(v) {}
  FormatArg(double v) : kind(Kind::Double), d(v) {}
  FormatArg(float v) : kind(Kind::Double), d(v) {}
  FormatArg(std::string_view v) : kind(Kind::String), s(v) {}
  FormatArg(const std::string& v) : kind(Kind::String), s(v) {}
  FormatArg(const char* v) : kind(Kind::String), s(v) {}
  FormatArg(const Error& e) : kind(Kind::Err), s(e.Text()), err(&e) {}
};

// Formats `args` by `format`; see the header comment for the directives.
std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

// An Error whose text is the formatted text and whose cause is the argument
// that the %w directive consumed (a leaf error when there is none).
Error ErrorfArgs(std::string_view format, const std::vector<FormatArg>& args);

template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return ErrorfArgs(format, std::vector<FormatArg>{FormatArg(args)...});
}

// Appends the UTF-8 encoding of code point `cp` (U+FFFD for invalid ones).
void AppendUTF8(std::string& out, uint32_t cp);

// Decodes one code point at s[i]: sets `width` to the bytes it takes and returns
// the code point, or U+FFFD with width 1 for an invalid, overlong, surrogate,
// out-of-range or truncated sequence. `i` must be inside `s`.
uint32_t DecodeUTF8(std::string_view s, size_t i, size_t& width);

// The number of code points in `s`, invalid bytes counting one each.
size_t CodePointCount(std::string_view s);

}  // namespace quorvel::base
