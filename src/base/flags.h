// Command-line flags with the conventions operators know from Go programs:
// `-name value`, `-name=value` and `--name` alike; a boolean takes a value only
// as `-verbose=false`; parsing stops at the first argument that is not a flag
// ("-" alone is not a flag, "--" is consumed); the last repeat wins; integers
// accept 0x, 0o, 0b, a leading 0 for octal and _ between digits; reals accept
// decimal, exponent, hex and inf/nan forms.
//
// Thread safety: a FlagSet is built and parsed by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvel::base {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // Each definer binds a flag to a variable that already holds its default.
  void String(std::string name, std::string* target, std::string help);
  void Int(std::string name, int64_t* target, std::string help);
  void Real(std::string name, double* target, std::string help);
  void Bool(std::string name, bool* target, std::string help);

  enum class Outcome { Ok, Help, Error };
  struct ParseResult {
    Outcome outcome = Outcome::Ok;
    std::string error;              // the one-line error for Outcome::Error
    std::vector<std::string> rest;  // arguments after the flags
  };
  // Parses `args` (without the program name) into the bound variables.
  ParseResult Parse(const std::vector<std::string>& args);

  // "Usage of <program>:" and every flag, its type, help text and non-zero default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name, help, defaultText;
    std::variant<std::string*, int64_t*, double*, bool*> target;
  };
  const Flag* find(std::string_view name) const;
  std::string program_;
  std::vector<Flag> flags_;
};

// Number parsing with the flag syntax above; nullopt with `rangeError` set when
// the value is well-formed but does not fit.
std::optional<int64_t> ParseFlagInt(std::string_view text, bool* rangeError);
std::optional<double> ParseFlagReal(std::string_view text, bool* rangeError);
std::optional<bool> ParseFlagBool(std::string_view text);

}  // namespace quorvel::base
