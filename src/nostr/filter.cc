/*
 * Builds the JSON object of one Filter in a single string: the key helper writes the separating
 * comma and the quoted key, the strings helper a quoted array, and each field is written only when
 * it is non-empty or present.
 */
#include "nostr/filter.h"

#include <string_view>

#include "base/json_write.h"

namespace quorvel::nostr {

std::string EncodeFilter(const Filter& f) {
  std::string out = "{";
  bool first = true;
  // The first key clears the flag, so every later key gets a leading comma and the object never
  // opens with one.
  auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    base::AppendWireJsonString(out, k);
    out += ':';
  };
  auto strings = [&](const std::vector<std::string>& list) {
    out += '[';
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ',';
      base::AppendWireJsonString(out, list[i]);
    }
    out += ']';
  };
  // std::map iterates its keys in byte order, and every "#" key sorts before
  // the plain keys, which follow in their own byte order.
  for (const auto& [letter, values] : f.Tags) {
    key("#" + letter);
    strings(values);
  }
  if (!f.Authors.empty()) {
    key("authors");
    strings(f.Authors);
  }
  if (!f.IDs.empty()) {
    key("ids");
    strings(f.IDs);
  }
  if (!f.Kinds.empty()) {
    key("kinds");
    out += '[';
    for (size_t i = 0; i < f.Kinds.size(); ++i) {
      if (i) out += ',';
      out += std::to_string(f.Kinds[i]);
    }
    out += ']';
  }
  // Presence decides, not value: a Limit of 0 is still written as "limit":0.
  if (f.Limit) {
    key("limit");
    out += std::to_string(*f.Limit);
  }
  if (f.Since) {
    key("since");
    out += std::to_string(*f.Since);
  }
  if (f.Until) {
    key("until");
    out += std::to_string(*f.Until);
  }
  out += '}';
  return out;
}

}  // namespace quorvel::nostr
