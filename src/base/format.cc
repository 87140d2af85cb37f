/*
 * Formats printf-style directives without handing caller text to snprintf as a format. formatImpl
 * scans the format and parses each directive's flags, width, precision and verb into a Spec, then
 * passes one argument at a time to formatOne. formatOne picks by the argument's kind and the verb:
 * numbers go to appendPrintf, strings and booleans to appendPadded, and %q to appendQuoted. A verb
 * that does not suit the kind prints a "%!" marker instead. ErrorfArgs runs the same scan but also
 * records the first error consumed by %w as the cause, and the UTF-8 helpers at the end supply the
 * code-point counts that string width and precision use.
 */
#include "base/format.h"

#include <cstdio>

namespace quorvel::base {
namespace {

// The parsed form of one directive; -1 in width or precision means none was written.
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int precision = -1;
  char verb = 0;
};

// Writes one number through snprintf with a format built here from a parsed
// spec, never from caller text.
template <typename T>
void appendPrintf(std::string& out, const Spec& sp, const char* lengthMod, char verb, T value) {
  // The longest format built here is "%-+ 0#4096.4096ll" plus a verb and the terminator, 19 bytes,
  // so 32 leave room.
  char fmt[32];
  char* p = fmt;
  *p++ = '%';
  if (sp.minus) *p++ = '-';
  if (sp.plus) *p++ = '+';
  if (sp.space) *p++ = ' ';
  if (sp.zero) *p++ = '0';
  if (sp.sharp) *p++ = '#';
  // Width and precision are capped at 4096 here, so a width of 9000 becomes "%4096d".
  if (sp.width >= 0) p += snprintf(p, 8, "%d", sp.width > 4096 ? 4096 : sp.width);
  if (sp.precision >= 0) p += snprintf(p, 8, ".%d", sp.precision > 4096 ? 4096 : sp.precision);
  for (const char* l = lengthMod; *l; ++l) *p++ = *l;
  *p++ = verb;
  *p = 0;
  // Most numbers fit in 512 bytes; when snprintf reports a longer result n, a second call writes
  // into n + 1 bytes so nothing is truncated.
  char buf[512];
  int n = snprintf(buf, sizeof buf, fmt, value);
  // A negative return means snprintf failed, and nothing is appended.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, n);
    return;
  }
  std::string big(n + 1, '\0');
  snprintf(big.data(), big.size(), fmt, value);
  out.append(big.data(), n);
}

void appendPadded(std::string& out, const Spec& sp, std::string_view text) {
  if (sp.precision >= 0) {
    // Precision truncates to that many code points.
    size_t i = 0;
    int count = 0;
    // Steps by DecodeUTF8 widths so truncation never splits a multi-byte sequence; an invalid byte
    // counts as one code point.
    while (i < text.size() && count < sp.precision) {
      size_t w;
      DecodeUTF8(text, i, w);
      i += w;
      ++count;
    }
    text = text.substr(0, i);
  }
  size_t n = CodePointCount(text);
  // Padding counts code points, not bytes: "héllo" is six bytes but five code points, so width 6
  // adds one pad character.
  size_t pad = sp.width > 0 && static_cast<size_t>(sp.width) > n ? sp.width - n : 0;
  // The zero flag pads on the left only; with minus the padding goes to the right and is always
  // spaces.
  if (!sp.minus) out.append(pad, sp.zero ? '0' : ' ');
  out.append(text);
  if (sp.minus) out.append(pad, ' ');
}

void appendQuoted(std::string& out, std::string_view s) {
  std::string q = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t w;
    uint32_t cp = DecodeUTF8(s, i, w);
    unsigned char c = s[i];
    // A lone invalid byte such as 0xff decodes to U+FFFD with width 1 and is written as the escape
    // \xff of the raw byte.
    if (cp == 0xFFFD && w == 1 && c != 0xEF) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      q += buf;
    } else if (cp == '"' || cp == '\\') {
      q += '\\';
      q += static_cast<char>(cp);
    } else if (cp == '\n') {
      q += "\\n";
    } else if (cp == '\r') {
      q += "\\r";
    } else if (cp == '\t') {
      q += "\\t";
    } else if (cp < 0x20 || cp == 0x7f) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      q += buf;
    } else {
      // Printable ASCII and valid multi-byte sequences are copied as their original bytes, not
      // re-encoded.
      q.append(s.substr(i, w));
    }
    i += w;
  }
  q += '"';
  out += q;
}

void formatOne(std::string& out, const Spec& sp, const FormatArg& a) {
  using K = FormatArg::Kind;
  char verb = sp.verb;
  switch (a.kind) {
    case K::String:
    case K::Err:
      if (verb == 'q') {
        appendQuoted(out, a.s);
      } else if (verb == 's' || verb == 'v' || verb == 'w') {
        appendPadded(out, sp, a.s);
      } else {
        // A verb that does not suit a string prints, for example, "%!d(string=abc)", with the text
        // unquoted and unpadded.
        out += "%!";
        out += verb;
        out += "(string=";
        out.append(a.s);
        out += ')';
      }
      return;
    case K::Bool:
      if (verb == 't' || verb == 'v') {
        appendPadded(out, sp, a.i ? "true" : "false");
      } else {
        out += "%!";
        out += verb;
        out += "(bool)";
      }
      return;
    case K::Int:
    case K::Uint:
      switch (verb) {
        case 'd': case 'i': case 'v':
          if (a.kind == K::Int) appendPrintf(out, sp, "ll", 'd', static_cast<long long>(a.i));
          else appendPrintf(out, sp, "ll", 'u', static_cast<unsigned long long>(a.u));
          return;
        case 'x': case 'X':
          // A negative Int in hex prints a minus and the magnitude, so -255 becomes "-ff". The
          // magnitude comes from unsigned subtraction, which stays defined for the most negative
          // int64 (0 - 2^63 as unsigned is 2^63).
          if (a.kind == K::Int && a.i < 0) {
            out += '-';
            appendPrintf(out, sp, "ll", verb, static_cast<unsigned long long>(0) - static_cast<unsigned long long>(a.i));
          } else {
            appendPrintf(out, sp, "ll", verb, a.kind == K::Int ? static_cast<unsigned long long>(a.i) : static_cast<unsigned long long>(a.u));
          }
          return;
        case 'c': {
          std::string s;
          // The code point goes through AppendUTF8 unpadded, so width and precision have no
          // effect. Values that land above 0x10FFFF or in the surrogate range after the cast to 32
          // bits print U+FFFD.
          AppendUTF8(s, static_cast<uint32_t>(a.kind == K::Int ? a.i : a.u));
          out += s;
          return;
        }
        case 'f': case 'e': case 'g':
          // Integers under %f, %e or %g are converted to double first, so 3 under %f gives
          // "3.000000".
          appendPrintf(out, sp, "", verb, a.kind == K::Int ? static_cast<double>(a.i) : static_cast<double>(a.u));
          return;
        default:
          out += "%!";
          out += verb;
          out += "(int)";
          return;
      }
    case K::Double:
      switch (verb) {
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G':
          appendPrintf(out, sp, "", verb, a.d);
          return;
        case 'v':
          // %v on a real uses %g, so 0.5 prints "0.5" and 1e21 prints "1e+21".
          appendPrintf(out, sp, "", 'g', a.d);
          return;
        default:
          out += "%!";
          out += verb;
          out += "(float64)";
          return;
      }
  }
}

std::string formatImpl(std::string_view format, const std::vector<FormatArg>& args, const Error** wrapped) {
  std::string out;
  // Reserves the format length plus 16 bytes per argument as an estimate; the string still grows
  // past it when needed.
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    // A trailing lone '%' ends the output with "%!(NOVERB)" and stops the scan.
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    // Flags may repeat and come in any order; the loop stops at the first other character and
    // leaves i on it.
    for (;; ++i) {
      if (i >= format.size()) break;
      char f = format[i];
      if (f == '-') sp.minus = true;
      else if (f == '+') sp.plus = true;
      else if (f == ' ') sp.space = true;
      else if (f == '0') sp.zero = true;
      else if (f == '#') sp.sharp = true;
      else break;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // Width digits accumulate with a clamp at 100000, so long digit runs cannot overflow int. In
      // "%08d" the leading 0 was already taken as the zero flag, which leaves width 8.
      sp.width = (sp.width < 0 ? 0 : sp.width) * 10 + (format[i] - '0');
      if (sp.width > 100000) sp.width = 100000;
      ++i;
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A bare '.' sets precision 0, so "%.s" prints an empty string.
      sp.precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        sp.precision = sp.precision * 10 + (format[i] - '0');
        if (sp.precision > 100000) sp.precision = 100000;
        ++i;
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = format[i];
    // "%%" prints one percent sign and consumes no argument.
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    // A directive past the last argument prints, for example, "%!d(MISSING)" and scanning
    // continues; leftover arguments are never flagged.
    if (next >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = args[next++];
    // Only the first Err consumed by %w becomes the cause. A later %w just inserts its text, a
    // String under %w pads like %s, and other kinds print a "%!w(...)" marker.
    if (sp.verb == 'w' && a.kind == FormatArg::Kind::Err && wrapped && !*wrapped) *wrapped = a.err;
    formatOne(out, sp, a);
  }
  return out;
}

}  // namespace

std::string FormatArgs(std::string_view format, const std::vector<FormatArg>& args) {
  return formatImpl(format, args, nullptr);
}

Error ErrorfArgs(std::string_view format, const std::vector<FormatArg>& args) {
  const Error* cause = nullptr;
  std::string text = formatImpl(format, args, &cause);
  // When %w captured an error, the result wraps it with the full formatted text; otherwise it is a
  // leaf error.
  if (cause) return Error::Wrap(std::move(text), *cause);
  return Error::New(std::move(text));
}

void AppendUTF8(std::string& out, uint32_t cp) {
  // Values above U+10FFFF and UTF-16 surrogates are written as U+FFFD, so the output decodes as
  // valid UTF-8.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three-byte example: U+20AC splits into 0x2, 0x02 and 0x2C and encodes as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint32_t DecodeUTF8(std::string_view s, size_t i, size_t& width) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t n = s.size() - i;
  // Reads s[i] unconditionally, so i must be below s.size(); width starts at 1 so every failure
  // path reports one byte.
  unsigned char c0 = p[0];
  width = 1;
  if (c0 < 0x80) return c0;
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 could only give overlong two-byte forms and fall outside this range. For
  // example, C3 A9 decodes to (0x03 << 6) | 0x29 = U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return 0xFFFD;
    width = 2;
    return ((c0 & 0x1F) << 6) | (p[1] & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0xFFFD;
    uint32_t cp = ((c0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    // Overlong three-byte forms (below U+0800) and encoded surrogates are rejected.
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    width = 3;
    return cp;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0xFFFD;
    uint32_t cp = ((c0 & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    // A lead byte of F4 can still encode past U+10FFFF (F4 90 ...), so the decoded value is also
    // checked against the upper limit.
    if (cp < 0x10000 || cp > 0x10FFFF) return 0xFFFD;
    width = 4;
    return cp;
  }
  return 0xFFFD;
}

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  // n counts loop iterations, and each iteration consumes one code point or one invalid byte.
  for (size_t i = 0; i < s.size(); ++n) {
    size_t w;
    DecodeUTF8(s, i, w);
    i += w;
  }
  return n;
}

}  // namespace quorvel::base
