#include "train/design.h"

#include <charconv>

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

mindsicle::Time fixedTime() {
  mindsicle::Time t;
  t.Year = 2000;
  return t;
}

// The lattice exactly as the service will see it after storing: freezing
// and thawing fixes the neighbour order that the probe's search follows.
std::unique_ptr<lattice::Lattice> asStored(const lattice::Lattice& built, const axiom::ConstraintFactory& f) {
  return mindsicle::Freeze(built, std::nullopt, fixedTime()).Thaw(f);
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

// ---- Recipes.

namespace {

std::string joinInts(const std::vector<uint8_t>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(std::to_string(v[i]));
  }
  return out;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

bool readInt(std::string_view s, int lo, int hi, int& out) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Reads exactly `n` integers from f[first..], each within [lo, hi].
bool readInts(const std::vector<std::string_view>& f, size_t first, std::vector<uint8_t>& out, size_t n, int lo,
              int hi) {
  if (f.size() != first + n) return false;
  out.resize(n);
  for (size_t i = 0; i < n; ++i) {
    int v = 0;
    if (!readInt(f[first + i], lo, hi, v)) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

}  // namespace

std::string EncodeRecipe(const Recipe& r) {
  const Design& d = r.design;
  std::string out =
      "# A designed chain: `quorvel-model grow DIR --recipe FILE` builds it.\n"
      "# Relay passes first, then the designed passes. Per designed pass: which\n"
      "# tags have a site (1) and, per pair of tags, 0 no edge, 1 an edge, 2 a\n"
      "# path through a vacant site.\n";
  out += base::Format("passes %d\n", d.passes);
  out += base::Format("designed %d\n", d.designed.size());
  for (size_t p = 0; p < d.designed.size(); ++p) {
    const DesignedPass& dp = d.designed[p];
    const auto& names = DesignedTags(dp.Tags());
    out += base::Format("pass %d sites ", p + 1) + joinInts(dp.present) + "\n";
    for (size_t t = 0; t < dp.Tags(); ++t) {
      out += base::Format("pass %d link %s ", p + 1, names[t]) + joinInts(dp.link[t]) + "\n";
    }
  }
  for (const auto& [k, v] : r.provenance) out += "provenance " + k + ": " + v + "\n";
  return out;
}

base::Result<Recipe> ParseRecipe(std::string_view text) {
  Recipe r;
  Design& d = r.design;
  d.designed.clear();
  int lineNo = 0;
  bool seenPasses = false, seenDesigned = false;
  // Per designed pass: whether its sites line and each link row were read.
  std::vector<bool> sitesSeen;
  std::vector<std::vector<bool>> rowSeen;
  auto bad = [&](std::string_view line) {
    return base::Fail(base::Errorf("recipe line %d: invalid %q", lineNo, std::string(line)));
  };
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f = fields(line);
    if (f.empty() || f[0].starts_with("#")) continue;
    if (f[0] == "provenance") {
      size_t start = line.find("provenance") + 10;
      std::string_view rest = line.substr(start);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      size_t colon = rest.find(": ");
      if (colon == std::string_view::npos || colon == 0) return bad(line);
      r.provenance.emplace_back(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 2)));
    } else if (f[0] == "passes") {
      int p = 0;
      if (seenPasses || f.size() != 2 || !readInt(f[1], 1, 64, p)) return bad(line);
      d.passes = p;
      seenPasses = true;
    } else if (f[0] == "designed") {
      int n = 0;
      if (seenDesigned || f.size() != 2 || !readInt(f[1], 1, kMaxDesignedPasses, n)) return bad(line);
      for (int p = 0; p < n; ++p) {
        size_t tags = p == 0 ? kClassTags : kEventTags;
        d.designed.push_back(DesignedPass::Plain(tags));
        sitesSeen.push_back(false);
        rowSeen.emplace_back(tags, false);
      }
      seenDesigned = true;
    } else if (f[0] == "pass" && f.size() >= 3) {
      int p = 0;
      if (!seenDesigned || !readInt(f[1], 1, static_cast<int>(d.designed.size()), p)) return bad(line);
      DesignedPass& dp = d.designed[static_cast<size_t>(p - 1)];
      if (f[2] == "sites") {
        if (sitesSeen[p - 1] || !readInts(f, 3, dp.present, dp.Tags(), 0, 1)) return bad(line);
        sitesSeen[p - 1] = true;
      } else if (f[2] == "link" && f.size() >= 4) {
        const auto& names = DesignedTags(dp.Tags());
        size_t t = 0;
        while (t < names.size() && names[t] != f[3]) ++t;
        if (t == names.size() || rowSeen[p - 1][t] || !readInts(f, 4, dp.link[t], dp.Tags(), 0, 2) ||
            dp.link[t][t] != 0) {
          return bad(line);
        }
        rowSeen[p - 1][t] = true;
      } else {
        return bad(line);
      }
    } else {
      return bad(line);
    }
  }
  if (!seenPasses || !seenDesigned) return base::Fail(base::Error::New("recipe: a setting is missing"));
  if (static_cast<int64_t>(d.designed.size()) > d.passes) {
    return base::Fail(base::Error::New("recipe: more designed passes than passes"));
  }
  for (size_t p = 0; p < d.designed.size(); ++p) {
    if (!sitesSeen[p]) return base::Fail(base::Errorf("recipe: pass %d has no sites line", p + 1));
    for (bool s : rowSeen[p]) {
      if (!s) return base::Fail(base::Errorf("recipe: pass %d misses a link line", p + 1));
    }
    const DesignedPass& dp = d.designed[p];
    for (size_t a = 0; a < dp.Tags(); ++a) {
      for (size_t b = 0; b < a; ++b) {
        if (dp.link[a][b] != dp.link[b][a]) {
          return base::Fail(base::Errorf("recipe: pass %d links %s and %s one way only", p + 1,
                                         DesignedTags(dp.Tags())[b], DesignedTags(dp.Tags())[a]));
        }
      }
    }
  }
  return r;
}

}  // namespace quorvel::train
