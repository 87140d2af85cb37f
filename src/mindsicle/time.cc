/*
 * Converts between the Time value and its RFC 3339 text. ParseRFC3339 reads the fixed-width date
 * and time head, an optional fraction and a zone, checking each field's range. FormatRFC3339
 * writes the same shape back with fixed-width digit fields. The local helpers share the calendar
 * check and the digit reading and writing.
 */
#include "mindsicle/mindsicle.h"

#include "base/format.h"

namespace quorvel::mindsicle {
namespace {

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since kDays is indexed by month - 1. ParseRFC3339 tests the
  // month range earlier in the same condition, so this is reached only for valid months.
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// The value of the `n` digits at s[i], or -1 when any is not a digit.
int digits(std::string_view s, size_t i, size_t n) {
  int v = 0;
  for (size_t k = i; k < i + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return -1;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

// Writes v as exactly two digits and expects 0 to 99.
void append2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return base::Fail(base::Errorf("parsing time %q as RFC 3339: invalid date and time", s)); };
  // 2006-01-02T15:04:05 is the fixed-width head.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return bad();
  Time t;
  // All these positions lie inside the 20 bytes checked above. A non-digit gives -1, which the
  // range checks below reject.
  int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59 || day > daysIn(month, year)) {
    return bad();
  }
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  t.Second = second;
  // Byte 19 exists because the size is at least 20. It holds either '.' or the first byte of the
  // zone.
  size_t i = 19;
  if (s[i] == '.') {
    size_t start = ++i;
    int32_t nanos = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Only the first nine fraction digits count. For ".1234567891" the value 123456789 is kept,
      // and the tenth digit is consumed but dropped.
      if (i - start < 9) nanos = nanos * 10 + (s[i] - '0');
      ++i;
    }
    if (i == start) return bad();
    // Scales a short fraction to nanoseconds: ".5" gives 5, and eight multiplications by ten give
    // 500000000.
    for (size_t n = i - start; n < 9; ++n) nanos *= 10;
    t.Nanos = nanos;
  }
  std::string_view zone = s.substr(i);
  if (zone == "Z") return t;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return bad();
  int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
  if (oh < 0 || oh > 23 || om < 0 || om > 59) return bad();
  // For example, "-05:30" gives -(5*3600 + 30*60) = -19800.
  t.OffsetSeconds = (zone[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  return t;
}

Result<std::string> FormatRFC3339(const Time& t) {
  if (t.Year < 0 || t.Year > 9999) {
    return base::Fail(base::Error::New("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  std::string out;
  out.reserve(36);
  int64_t y = t.Year;
  out += static_cast<char>('0' + y / 1000);
  out += static_cast<char>('0' + y / 100 % 10);
  out += static_cast<char>('0' + y / 10 % 10);
  out += static_cast<char>('0' + y % 10);
  out += '-';
  append2(out, t.Month);
  out += '-';
  append2(out, t.Day);
  out += 'T';
  append2(out, t.Hour);
  out += ':';
  append2(out, t.Minute);
  out += ':';
  append2(out, t.Second);
  if (t.Nanos != 0) {
    char frac[10];
    int32_t n = t.Nanos;
    // Fills nine digits from the right, so leading zeros stay: 5000 gives "000005000", which is
    // trimmed to ".000005".
    for (int k = 8; k >= 0; --k) {
      frac[k] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out += '.';
    out.append(frac, len);
  }
  if (t.OffsetSeconds == 0) {
    out += 'Z';
  } else {
    int32_t off = t.OffsetSeconds;
    out += off < 0 ? '-' : '+';
    // From the magnitude, -19800 is written as "-05:30". Seconds that do not make a whole minute
    // are not written.
    if (off < 0) off = -off;
    append2(out, off / 3600);
    out += ':';
    append2(out, off / 60 % 60);
  }
  return out;
}

}  // namespace quorvel::mindsicle
