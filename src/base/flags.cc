/*
 * Parses command-line flags in the style of Go's flag package: numbers may use base prefixes,
 * underscores between digits, and a sign. A FlagSet records named targets (string, int, real or
 * bool pointers) together with their default text. Parse then writes values through those
 * pointers, flag by flag, until it reaches the first non-flag argument. Usage lists the registered
 * flags sorted by name, and its first line is the text that callers search for.
 */
#include "base/flags.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/ascii.h"
#include "base/format.h"

namespace quorvel::base {
namespace {

using base::AsciiLower;

// Underscores may stand only between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  // saw tracks the last class seen: '^' at the start, '0' after a digit or a base prefix, '_'
  // after an underscore, and '!' after anything else. "1__0", "_1" and "1_" all fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::string stripUnderscores(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Shortest text that reads back as the same double, in the %g style.
std::string shortestReal(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

std::optional<int64_t> ParseFlagInt(std::string_view text, bool* rangeError) {
  *rangeError = false;
  if (text.empty()) return std::nullopt;
  if (text.find('_') != std::string_view::npos && !underscoreOK(text)) return std::nullopt;
  std::string s = stripUnderscores(text);
  std::string_view v = s;
  bool negative = false;
  if (v[0] == '+' || v[0] == '-') {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  // A lone "0" is decimal, because the prefix test needs two characters. A leading zero without a
  // letter means octal, so "017" is 15. A bare "0x" leaves nothing, so it is refused.
  if (v.size() >= 2 && v[0] == '0') {
    char p = AsciiLower(v[1]);
    if (p == 'x') base = 16, v.remove_prefix(2);
    else if (p == 'b') base = 2, v.remove_prefix(2);
    else if (p == 'o') base = 8, v.remove_prefix(2);
    else base = 8, v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : v) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') d = AsciiLower(c) - 'a' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
    // On overflow the loop keeps checking characters, so a later invalid character still yields a
    // parse error rather than a range error.
    if (magnitude > (UINT64_MAX - d) / base) overflow = true;
    else magnitude = magnitude * base + d;
  }
  // A negative value may reach 2^63, so "-9223372036854775808" is accepted; 0 - magnitude then
  // wraps to INT64_MIN.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) {
    *rangeError = true;
    return std::nullopt;
  }
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::optional<double> ParseFlagReal(std::string_view text, bool* rangeError) {
  *rangeError = false;
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The infinity and nan spellings are matched before the underscore and shape checks, and without
  // regard to case.
  if (EqualFoldAscii(body, "inf") || EqualFoldAscii(body, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  // The size test admits nan only without a sign: "-nan" and "+nan" fall through and fail the
  // shape check.
  if (EqualFoldAscii(body, "nan") && body.size() == text.size()) return std::nan("");
  if (text.find('_') != std::string_view::npos && !underscoreOK(text)) return std::nullopt;
  std::string s = stripUnderscores(body);
  // Check the shape ourselves: strtod accepts forms (leading blanks, hex without
  // an exponent) that the flag syntax does not.
  size_t i = 0;
  bool hex = s.size() >= 2 && s[0] == '0' && AsciiLower(s[1]) == 'x';
  if (hex) i = 2;
  auto isDigit = [&](char c) { return (c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f'); };
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (AsciiLower(s[i]) == (hex ? 'p' : 'e'))) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return std::nullopt;
  } else if (hex) {
    return std::nullopt;  // a hex mantissa needs its p exponent
  }
  if (i != s.size()) return std::nullopt;
  errno = 0;
  double v = strtod(s.c_str(), nullptr);
  // Only overflow to infinity counts as a range error. A value that underflows comes back as
  // whatever strtod returns.
  if (errno == ERANGE && std::isinf(v)) {
    *rangeError = true;
    return std::nullopt;
  }
  // The sign was removed before strtod and is applied here.
  return negative ? -v : v;
}

std::optional<bool> ParseFlagBool(std::string_view text) {
  // Only these exact spellings are accepted; "yes" or "TrUe" are refused.
  static constexpr std::string_view yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto y : yes)
    if (text == y) return true;
  for (auto n : no)
    if (text == n) return false;
  return std::nullopt;
}

void FlagSet::String(std::string name, std::string* target, std::string help) {
  // Default text is captured from the target's value when the flag is registered. Empty, zero or
  // false defaults leave it empty, and Usage then omits them.
  std::string def = target->empty() ? "" : base::Format("%q", *target);
  flags_.push_back({std::move(name), std::move(help), def, target});
}
void FlagSet::Int(std::string name, int64_t* target, std::string help) {
  std::string def = *target == 0 ? "" : std::to_string(*target);
  flags_.push_back({std::move(name), std::move(help), def, target});
}
void FlagSet::Real(std::string name, double* target, std::string help) {
  std::string def = *target == 0 ? "" : shortestReal(*target);
  flags_.push_back({std::move(name), std::move(help), def, target});
}
void FlagSet::Bool(std::string name, bool* target, std::string help) {
  std::string def = *target ? "true" : "";
  flags_.push_back({std::move(name), std::move(help), def, target});
}

const FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  ParseResult result;
  auto fail = [&](std::string msg) {
    result.outcome = Outcome::Error;
    result.error = std::move(msg);
    return result;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A bare "-" or any argument that does not start with a dash ends flag parsing, and it stays
    // in rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    // Refuses "---x", "-=x" and "--=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(base::Format("bad flag syntax: %s", arg));
    std::optional<std::string_view> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Flag* flag = find(name);
    if (!flag) {
      // help and h give the Help outcome only when no flag with that name is defined.
      if (name == "help" || name == "h") {
        result.outcome = Outcome::Help;
        return result;
      }
      return fail(base::Format("flag provided but not defined: -%s", name));
    }
    // A bool flag takes a value only after "=". For "-v false", v becomes true and "false" ends
    // parsing as the first entry of rest.
    if (auto* b = std::get_if<bool*>(&flag->target)) {
      if (!value) {
        **b = true;
        continue;
      }
      auto parsed = ParseFlagBool(*value);
      if (!parsed) return fail(base::Format("invalid boolean value %q for -%s: parse error", *value, name));
      **b = *parsed;
      continue;
    }
    if (!value) {
      // The next argument is taken as the value even when it starts with a dash, so "-n -5" sets n
      // to -5.
      if (i + 1 >= args.size()) return fail(base::Format("flag needs an argument: -%s", name));
      value = args[++i];
    }
    bool rangeError = false;
    auto invalid = [&](bool range) {
      return fail(base::Format("invalid value %q for flag -%s: %s", *value, name, range ? "value out of range" : "parse error"));
    };
    if (auto* s = std::get_if<std::string*>(&flag->target)) {
      **s = std::string(*value);
    } else if (auto* n = std::get_if<int64_t*>(&flag->target)) {
      auto parsed = ParseFlagInt(*value, &rangeError);
      if (!parsed) return invalid(rangeError);
      **n = *parsed;
    } else if (auto* r = std::get_if<double*>(&flag->target)) {
      auto parsed = ParseFlagReal(*value, &rangeError);
      if (!parsed) return invalid(rangeError);
      **r = *parsed;
    }
  }
  // i points past the last consumed argument, including a "--", so rest holds only what follows
  // it.
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    // Bool flags print no type word.
    if (std::holds_alternative<std::string*>(f->target)) out += " string";
    else if (std::holds_alternative<int64_t*>(f->target)) out += " int";
    else if (std::holds_alternative<double*>(f->target)) out += " float";
    out += "\n    \t" + f->help;
    if (!f->defaultText.empty()) out += " (default " + f->defaultText + ")";
    out += "\n";
  }
  return out;
}

}  // namespace quorvel::base
