// NIP-01 subscription filters and their JSON form.
//
// Thread safety: plain values and a pure function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::nostr {

// One NIP-01 subscription filter. Empty lists and absent numbers are left out
// of its JSON form; Tags maps a tag letter to the values of its "#<letter>" key.
struct Filter {
  std::vector<std::string> IDs;
  std::vector<std::string> Authors;
  std::vector<int64_t> Kinds;
  std::optional<int64_t> Since;
  std::optional<int64_t> Until;
  std::optional<int64_t> Limit;
  std::map<std::string, std::vector<std::string>> Tags;
};

// The filter's JSON object, keys in ascending byte order ("#e" before
// "authors" before "ids" ... "until"), numbers as plain integers.
std::string EncodeFilter(const Filter& f);

}  // namespace quorvel::nostr
