// Tag grammars: which tag may stand next to which in a lattice.
//
// Two grammars exist for the whole run: NaturalText, spoken by the first
// lattice of every chain (token classes "w1".."w5", "punct", "space"), and
// BondEvent, spoken by every later lattice (each token class with ".hit" or
// ".miss"). Trained lattices were grown under exactly these tables.
//
// The neighbour index is directional: index[t] holds exactly the tags listed
// by rules about t, with no symmetric closure. (The grammar constraint makes
// its context test symmetric itself.)
//
// Thread safety: Rules never change after construction; the index is built at
// most once, under a once-flag, and only read afterwards, so a Grammar may be
// used from any number of threads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvel::grammar {

struct Rule {
  std::string Tag;
  // The tags that may stand next to Tag.
  std::vector<std::string> Neighbors;
};

class Grammar {
 public:
  explicit Grammar(std::vector<Rule> rules) : Rules(std::move(rules)) {}
  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  // True when some rule about `a` lists `b`. Unknown tags give false.
  bool CanNeighbor(std::string_view a, std::string_view b) const;
  // The tags listed by rules about `tag`, sorted by byte order; empty for an
  // unknown tag.
  std::vector<std::string> NeighborsOf(std::string_view tag) const;
  // Every tag named anywhere in Rules, without duplicates, sorted by byte order.
  std::vector<std::string> Tags() const;

  // Whether index[a] contains b (false for an unknown a), after building the
  // index if needed.
  bool indexHas(std::string_view a, std::string_view b) const;

  const std::vector<Rule> Rules;

 private:
  // Builds the index if it has not been built yet.
  void build() const;

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using TagSet = std::unordered_set<std::string, Hash, std::equal_to<>>;
  mutable std::unordered_map<std::string, TagSet, Hash, std::equal_to<>> index_;
  mutable std::once_flag buildOne_;
};

// The grammar of token classes (first lattices).
const Grammar& NaturalText();
// The grammar of event tags (later lattices): every one of the 14 event tags
// may neighbour every event tag, itself included.
const Grammar& BondEvent();

// The seven token classes, in the order the event tags are built from.
inline constexpr std::string_view baseTags[] = {"w1", "w2", "w3", "w4", "w5", "punct", "space"};

}  // namespace quorvel::grammar
