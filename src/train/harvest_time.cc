/*
 * Turns the harvest command's time and duration arguments into unix seconds and formats unix
 * seconds back as a UTC timestamp. ParseHarvestTime takes bare digits as they are; otherwise it
 * pads a lone date to midnight UTC, parses RFC 3339 through mindsicle and counts days with
 * daysFromCivil. FormatUnixUTC runs the same day arithmetic backwards. ParseHarvestDuration reads
 * bare seconds or h, m and s parts, and every failure comes back as a base::Result error quoting
 * the input.
 */
#include "train/harvest_time.h"

#include <string>

#include "base/format.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::train {
namespace {

// Days since 1970-01-01 of a civil date in the proleptic Gregorian calendar
// (the well-known era-based conversion; exact for every year).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Shifting the year makes March month 0 so February's leap day falls at the year's end. Tracing
  // 1970-01-01 gives era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

base::Result<int64_t> ParseHarvestTime(std::string_view text) {
  auto invalid = [&](std::string_view cause) {
    return base::Fail(base::Error::New(base::Format("invalid time %q: %s", text, cause)));
  };
  if (allDigits(text)) {
    if (text.size() > 12) return invalid("out of range");
    return std::stoll(std::string(text));
  }
  std::string rfc(text);
  // A date alone is the start of that day in UTC.
  if (rfc.size() == 10) rfc += "T00:00:00Z";
  auto t = mindsicle::ParseRFC3339(rfc);
  if (!t) return invalid("want unix seconds, YYYY-MM-DD or an RFC 3339 time");
  if (t->Year < 1970 || t->Year > 9999) return invalid("year out of range");
  const int64_t days = daysFromCivil(t->Year, t->Month, t->Day);
  // The offset is subtracted to reach UTC, so 13:00:00+01:00 yields the same seconds as 12:00:00Z.
  return days * 86400 + t->Hour * 3600 + t->Minute * 60 + t->Second - t->OffsetSeconds;
}

std::string FormatUnixUTC(int64_t unixSeconds) {
  // The inverse of daysFromCivil.
  int64_t z = (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86399) / 86400;
  const int64_t secs = unixSeconds - z * 86400;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return base::Format("%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

base::Result<std::chrono::seconds> ParseHarvestDuration(std::string_view text) {
  auto invalid = [&] { return base::Fail(base::Error::New(base::Format("invalid duration %q", text))); };
  if (allDigits(text)) {
    if (text.size() > 12) return invalid();
    return std::chrono::seconds(std::stoll(std::string(text)));
  }
  // Units in falling order, each at most once: "1h30m", "45s".
  const std::string_view units = "hms";
  const int64_t scale[] = {3600, 60, 1};
  size_t nextUnit = 0;
  int64_t total = 0;
  std::string_view rest = text;
  if (rest.empty()) return invalid();
  while (!rest.empty()) {
    size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // Each part needs 1 to 9 digits followed by a unit character, so trailing digits without a
    // unit, as in "1h30", fail here.
    if (n == 0 || n > 9 || n == rest.size()) return invalid();
    // Searching from nextUnit enforces falling order and one use per unit. In "1h30m", h is found
    // at 0 and m at 1, giving 3600+1800 = 5400; "30m1h" fails because h is not found at or after
    // 2.
    size_t u = units.find(rest[n], nextUnit);
    if (u == std::string_view::npos) return invalid();
    total += std::stoll(std::string(rest.substr(0, n))) * scale[u];
    nextUnit = u + 1;
    rest.remove_prefix(n + 1);
  }
  return std::chrono::seconds(total);
}

}  // namespace quorvel::train
