#include "train/design.h"

#include "base/format.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::train {
namespace {

const std::vector<std::string> kClasses = {"w1", "w2", "w3", "w4", "w5", "punct", "space"};

std::vector<std::string> eventTags() {
  std::vector<std::string> out;
  for (const std::string& c : kClasses) {
    out.push_back(c + ".hit");
    out.push_back(c + ".miss");
  }
  return out;
}

// The lattice exactly as the service will see it after storing: freezing
// and thawing fixes the neighbour order that the probe's search follows.
std::unique_ptr<lattice::Lattice> asStored(const lattice::Lattice& built, const axiom::ConstraintFactory& f) {
  return mindsicle::Freeze(built, std::nullopt, mindsicle::kFixedFrozenAt).Thaw(f);
}

class builder {
 public:
  // `grammarOfEvents`: the tags are event tags (".hit"/".miss").
  explicit builder(bool grammarOfEvents, std::string vacantTag)
      : factory_(grammar::ConstraintFactoryFor(grammarOfEvents ? grammar::BondEvent() : grammar::NaturalText())),
        vacantTag_(std::move(vacantTag)) {}

  lattice::Node* site(const std::string& tag) {
    lattice::Node* n = lat_.AddNode({factory_(tag)});
    n->ForceOccupant(std::make_shared<mindsicle::FrozenElement>(tag, "designed"), 1);
    return n;
  }
  lattice::Node* vacant() { return lat_.AddNode({factory_(vacantTag_)}); }
  // Joins a and b by `dist` edges: 1, or 2 or more through vacant sites.
  void join(lattice::Node* a, lattice::Node* b, int dist) {
    lattice::Node* from = a;
    for (int i = 1; i < dist; ++i) {
      lattice::Node* v = vacant();
      lattice::Lattice::Connect(from, v);
      from = v;
    }
    lattice::Lattice::Connect(from, b);
  }
  std::unique_ptr<lattice::Lattice> finish() const { return asStored(lat_, factory_); }

 private:
  axiom::ConstraintFactory factory_;
  std::string vacantTag_;
  lattice::Lattice lat_;
};

size_t pairCount(size_t tags) { return tags * (tags - 1) / 2; }
size_t passCoordinates(size_t tags) { return tags + pairCount(tags); }

// The (a, b) pair, a < b, of pair index k among `tags` tags.
std::pair<size_t, size_t> pairOf(size_t k, size_t tags) {
  size_t a = 0;
  while (k >= tags - 1 - a) {
    k -= tags - 1 - a;
    ++a;
  }
  return {a, a + 1 + k};
}

// Which designed pass coordinate i belongs to, and its index within it.
std::pair<size_t, size_t> locate(const Design& d, size_t i) {
  for (size_t p = 0; p < d.designed.size(); ++p) {
    size_t n = passCoordinates(d.designed[p].Tags());
    if (i < n) return {p, i};
    i -= n;
  }
  return {d.designed.size(), 0};
}

}  // namespace

const std::vector<std::string>& DesignedTags(size_t tags) {
  static const std::vector<std::string> events = eventTags();
  return tags == kEventTags ? events : kClasses;
}

DesignedPass DesignedPass::Plain(size_t tags) {
  DesignedPass p;
  p.present.assign(tags, 1);
  p.link.assign(tags, std::vector<uint8_t>(tags, 1));
  for (size_t t = 0; t < tags; ++t) p.link[t][t] = 0;
  return p;
}

Design Design::Plain(int64_t passes, int designed) {
  Design d;
  d.passes = passes;
  d.designed.clear();
  for (int p = 0; p < designed; ++p) d.designed.push_back(DesignedPass::Plain(p == 0 ? kClassTags : kEventTags));
  return d;
}

size_t Design::CoordinateCount() const {
  size_t n = 0;
  for (const DesignedPass& p : designed) n += passCoordinates(p.Tags());
  return n;
}

std::vector<int> Design::Coordinates() const {
  std::vector<int> c;
  c.reserve(CoordinateCount());
  for (const DesignedPass& p : designed) {
    for (uint8_t v : p.present) c.push_back(v);
    for (size_t k = 0; k < pairCount(p.Tags()); ++k) {
      auto [a, b] = pairOf(k, p.Tags());
      c.push_back(p.link[a][b]);
    }
  }
  return c;
}

void Design::SetCoordinates(const std::vector<int>& c) {
  size_t i = 0;
  for (DesignedPass& p : designed) {
    for (uint8_t& v : p.present) v = static_cast<uint8_t>(c[i++]);
    for (size_t k = 0; k < pairCount(p.Tags()); ++k) {
      auto [a, b] = pairOf(k, p.Tags());
      p.link[a][b] = p.link[b][a] = static_cast<uint8_t>(c[i++]);
    }
  }
}

std::vector<int> Design::Choices(size_t i) const {
  auto [p, j] = locate(*this, i);
  if (j < designed[p].Tags()) return {0, 1};
  return {0, 1, 2};
}

std::string Design::CoordinateName(size_t i) const {
  auto [p, j] = locate(*this, i);
  const size_t tags = designed[p].Tags();
  const auto& names = DesignedTags(tags);
  const int64_t pass = passes - static_cast<int64_t>(designed.size()) + static_cast<int64_t>(p) + 1;
  if (j < tags) return base::Format("pass %d site %s", pass, names[j]);
  auto [a, b] = pairOf(j - tags, tags);
  return base::Format("pass %d link %s~%s", pass, names[a], names[b]);
}

std::unique_ptr<lattice::Lattice> BuildDesigned(const DesignedPass& d, std::string_view suffix) {
  const bool events = d.Tags() == kEventTags;
  const auto& names = DesignedTags(d.Tags());
  auto tagOf = [&](size_t t) { return events ? names[t] : names[t] + std::string(suffix); };
  builder b(events || !suffix.empty(), events ? "space.hit" : "space" + std::string(suffix));
  // One site per present tag, in tag order, then the vacant sites of the
  // two-edge links. With one site per tag the search's outcome does not
  // depend on neighbour order.
  std::vector<lattice::Node*> site(d.Tags(), nullptr);
  for (size_t t = 0; t < d.Tags(); ++t) {
    if (d.present[t] != 0) site[t] = b.site(tagOf(t));
  }
  // Which part of the lattice each tag's site is in (union-find over links).
  std::vector<size_t> part(d.Tags());
  for (size_t t = 0; t < d.Tags(); ++t) part[t] = t;
  auto root = [&](size_t t) {
    while (part[t] != t) t = part[t] = part[part[t]];
    return t;
  };
  for (size_t a = 0; a < d.Tags(); ++a) {
    for (size_t c = a + 1; c < d.Tags(); ++c) {
      if (site[a] == nullptr || site[c] == nullptr || d.link[a][c] == 0) continue;
      b.join(site[a], site[c], d.link[a][c]);
      part[root(c)] = root(a);
    }
  }
  // Separate parts meet at a vacant hub, each part two edges from it, so
  // sites of different parts are four edges apart: out of the search's
  // reach, so no step changes, but the walk that relocates the cursor after
  // a miss (from a random site, for at most 100 steps) can reach every site.
  std::vector<lattice::Node*> roots;
  for (size_t t = 0; t < d.Tags(); ++t) {
    if (site[t] != nullptr && root(t) == t) roots.push_back(site[t]);
  }
  if (roots.size() > 1) {
    lattice::Node* hub = b.vacant();
    for (lattice::Node* r : roots) b.join(r, hub, 2);
  }
  return b.finish();
}

std::unique_ptr<lattice::Lattice> BuildRelay(std::string_view suffix) {
  return BuildDesigned(DesignedPass::Plain(kClassTags), suffix);
}

Chain BuildDesignedChain(const Design& d) {
  Chain chain;
  const int64_t relays = d.passes - static_cast<int64_t>(d.designed.size());
  for (int64_t p = 1; p <= relays; ++p) chain.push_back(BuildRelay(p == 1 ? "" : ".hit"));
  for (size_t i = 0; i < d.designed.size(); ++i) {
    chain.push_back(BuildDesigned(d.designed[i], relays == 0 && i == 0 ? "" : ".hit"));
  }
  return chain;
}

Chain BuildDesignedOnly(const Design& d) {
  Design only = d;
  only.passes = static_cast<int64_t>(d.designed.size());
  return BuildDesignedChain(only);
}

}  // namespace quorvel::train
