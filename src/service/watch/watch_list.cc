/*
 * Splits the flag on commas, trims each entry, drops repeats and caps the count.
 */
#include "service/watch/watch_list.h"

#include <algorithm>

#include "base/format.h"
#include "service/watch/seen_notes.h"

namespace quorvel::service {

base::Result<std::vector<std::string>> ParseWatchList(std::string_view flag) {
  std::vector<std::string> urls;
  constexpr std::string_view space = " \t\r\n";
  size_t start = 0;
  for (;;) {
    // find gives npos after the last comma. min clamps it to size, so the last entry runs to the
    // end and the loop stops.
    const size_t comma = std::min(flag.find(',', start), flag.size());
    std::string_view item = flag.substr(start, comma - start);
    const size_t first = item.find_first_not_of(space);
    // An all-blank entry fails, as in "a,,b" or a trailing "a,".
    if (first == std::string_view::npos) {
      return base::Fail(base::Errorf("-watch: empty relay URL in %q", std::string(flag)));
    }
    item = item.substr(first, item.find_last_not_of(space) - first + 1);
    if (std::find(urls.begin(), urls.end(), item) == urls.end()) urls.emplace_back(item);
    if (comma == flag.size()) break;
    start = comma + 1;
  }
  // The cap is checked after repeats are dropped, so "a,a" counts as one relay.
  if (urls.size() > kMaxWatchRelays) {
    return base::Fail(base::Errorf("-watch: more than %d relays", static_cast<int64_t>(kMaxWatchRelays)));
  }
  return urls;
}

}  // namespace quorvel::service
