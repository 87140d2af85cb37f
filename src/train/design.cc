#include "train/design.h"

#include <charconv>

#include "base/format.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::train {
namespace {

const std::array<std::string_view, kWordClasses> kWords = {"w1", "w2", "w3", "w4", "w5"};
const std::array<std::string_view, 7> kBases = {"w1", "w2", "w3", "w4", "w5", "punct", "space"};

constexpr size_t kSpaceAt = 0;
constexpr size_t kLinkAt = kSpaceAt + kWordClasses;
constexpr size_t kLinks = kWordClasses * (kWordClasses - 1);
constexpr size_t kPunctAt = kLinkAt + kLinks;
constexpr size_t kSentenceAt = kPunctAt + kWordClasses;
constexpr size_t kPunctSpaceAt = kSentenceAt + kWordClasses;
constexpr size_t kCoordinates = kPunctSpaceAt + 1;

// The (from, to) pair of link coordinate k, skipping from == to.
std::pair<int, int> linkPair(size_t k) {
  int from = static_cast<int>(k / (kWordClasses - 1));
  int to = static_cast<int>(k % (kWordClasses - 1));
  if (to >= from) ++to;
  return {from, to};
}

axiom::ConstraintFactory factoryFor(std::string_view suffix) {
  return grammar::ConstraintFactoryFor(suffix.empty() ? grammar::NaturalText() : grammar::BondEvent());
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
  explicit builder(std::string_view suffix) : suffix_(suffix), factory_(factoryFor(suffix)) {}

  lattice::Node* site(std::string_view base, bool occupied) {
    const std::string tag = std::string(base) + suffix_;
    lattice::Node* n = lat_.AddNode({factory_(tag)});
    if (occupied) n->ForceOccupant(std::make_shared<mindsicle::FrozenElement>(tag, "designed"), 1);
    return n;
  }
  // Joins a and b by `dist` edges (1, or 2 through a vacant site).
  void join(lattice::Node* a, lattice::Node* b, int dist) {
    if (dist <= 1) {
      lattice::Lattice::Connect(a, b);
      return;
    }
    lattice::Node* v = site("space", false);
    lattice::Lattice::Connect(a, v);
    lattice::Lattice::Connect(v, b);
  }
  std::unique_ptr<lattice::Lattice> finish() const { return asStored(lat_, factory_); }

 private:
  std::string suffix_;
  axiom::ConstraintFactory factory_;
  lattice::Lattice lat_;
};

}  // namespace

size_t Design::CoordinateCount() { return kCoordinates; }

std::vector<int> Design::Coordinates() const {
  std::vector<int> c(kCoordinates);
  for (int t = 0; t < kWordClasses; ++t) {
    c[kSpaceAt + t] = spaceDist[t];
    c[kPunctAt + t] = punctDist[t];
    c[kSentenceAt + t] = sentenceLink[t];
  }
  for (size_t k = 0; k < kLinks; ++k) {
    auto [from, to] = linkPair(k);
    c[kLinkAt + k] = link[from][to];
  }
  c[kPunctSpaceAt] = punctSpace;
  return c;
}

void Design::SetCoordinates(const std::vector<int>& c) {
  for (int t = 0; t < kWordClasses; ++t) {
    spaceDist[t] = c[kSpaceAt + t];
    punctDist[t] = c[kPunctAt + t];
    sentenceLink[t] = c[kSentenceAt + t];
  }
  for (size_t k = 0; k < kLinks; ++k) {
    auto [from, to] = linkPair(k);
    link[from][to] = c[kLinkAt + k];
  }
  punctSpace = c[kPunctSpaceAt];
}

std::vector<int> Design::Choices(size_t i) {
  if (i < kLinkAt || i == kPunctSpaceAt) return {1, 2};
  return {0, 1, 2};
}

std::string Design::CoordinateName(size_t i) {
  if (i < kLinkAt) return base::Format("space-dist %s", kWords[i - kSpaceAt]);
  if (i < kPunctAt) {
    auto [from, to] = linkPair(i - kLinkAt);
    return base::Format("link %s>%s", kWords[from], kWords[to]);
  }
  if (i < kSentenceAt) return base::Format("punct-dist %s", kWords[i - kPunctAt]);
  if (i < kPunctSpaceAt) return base::Format("sentence-link %s", kWords[i - kSentenceAt]);
  return "punct-space";
}

std::unique_ptr<lattice::Lattice> BuildDesigned(const Design& d, std::string_view suffix) {
  builder b(suffix);
  // Word sites first: every other site gets a higher id, so a word site's
  // neighbours keep the order they are joined in below (its own space site
  // first, then its punctuation site), which is the order its searches try.
  std::array<lattice::Node*, kWordClasses> word{};
  for (int t = 0; t < kWordClasses; ++t) word[t] = b.site(kWords[t], true);
  std::array<lattice::Node*, kWordClasses> space{};
  for (int t = 0; t < kWordClasses; ++t) {
    space[t] = b.site("space", true);
    b.join(word[t], space[t], d.spaceDist[t]);
  }
  std::array<lattice::Node*, kWordClasses> punct{};
  for (int t = 0; t < kWordClasses; ++t) {
    if (d.punctDist[t] == 0) continue;
    punct[t] = b.site("punct", true);
    b.join(word[t], punct[t], d.punctDist[t]);
  }
  lattice::Node* sentence = b.site("space", true);
  for (lattice::Node* p : punct) {
    if (p != nullptr) b.join(p, sentence, d.punctSpace);
  }
  // A direct edge into a word whose own space site is two edges away would
  // put a foreign space site first in its search: such links go through a
  // vacant site instead.
  auto linkDist = [&](int to, int dist) { return dist == 1 && d.spaceDist[to] == 2 ? 2 : dist; };
  for (int from = 0; from < kWordClasses; ++from) {
    for (int to = 0; to < kWordClasses; ++to) {
      if (from != to && d.link[from][to] != 0) b.join(space[from], word[to], linkDist(to, d.link[from][to]));
    }
  }
  for (int to = 0; to < kWordClasses; ++to) {
    if (d.sentenceLink[to] != 0) b.join(sentence, word[to], linkDist(to, d.sentenceLink[to]));
  }
  return b.finish();
}

std::unique_ptr<lattice::Lattice> BuildRelay(std::string_view suffix) {
  builder b(suffix);
  std::vector<lattice::Node*> sites;
  for (std::string_view base : kBases) sites.push_back(b.site(base, true));
  for (size_t i = 0; i < sites.size(); ++i) {
    for (size_t j = i + 1; j < sites.size(); ++j) b.join(sites[i], sites[j], 1);
  }
  return b.finish();
}

Chain BuildDesignedChain(const Design& d) {
  Chain chain;
  for (int64_t p = 1; p < d.passes; ++p) chain.push_back(BuildRelay(p == 1 ? "" : ".hit"));
  chain.push_back(BuildDesigned(d, d.passes == 1 ? "" : ".hit"));
  return chain;
}

// ---- Recipes.

namespace {

std::string joinInts(const int* v, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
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

// Reads `n` integers from fields[first..], each within [lo, hi].
bool readInts(const std::vector<std::string_view>& f, size_t first, int* out, size_t n, int lo, int hi) {
  if (f.size() != first + n) return false;
  for (size_t i = 0; i < n; ++i) {
    std::string_view s = f[first + i];
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
    out[i] = v;
  }
  return true;
}

}  // namespace

std::string EncodeRecipe(const Recipe& r) {
  const Design& d = r.design;
  std::string out =
      "# A designed chain: `quorvel-model grow DIR --recipe FILE` builds it.\n"
      "# Distances are edges between sites (0: out of reach of the probe's search).\n";
  out += base::Format("passes %d\n", d.passes);
  out += "space-dist " + joinInts(d.spaceDist.data(), kWordClasses) + "\n";
  for (int t = 0; t < kWordClasses; ++t) {
    out += base::Format("link %s ", kWords[t]) + joinInts(d.link[t].data(), kWordClasses) + "\n";
  }
  out += "punct-dist " + joinInts(d.punctDist.data(), kWordClasses) + "\n";
  out += "sentence-link " + joinInts(d.sentenceLink.data(), kWordClasses) + "\n";
  out += base::Format("punct-space %d\n", d.punctSpace);
  for (const auto& [k, v] : r.provenance) out += "provenance " + k + ": " + v + "\n";
  return out;
}

base::Result<Recipe> ParseRecipe(std::string_view text) {
  Recipe r;
  Design& d = r.design;
  int lineNo = 0;
  bool seen[5] = {};
  std::array<bool, kWordClasses> linkSeen{};
  while (!text.empty()) {
    ++lineNo;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f = fields(line);
    if (f.empty() || f[0].starts_with("#")) continue;
    bool ok = false;
    if (f[0] == "provenance") {
      size_t start = line.find("provenance") + 10;
      std::string_view rest = line.substr(start);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      size_t colon = rest.find(": ");
      ok = colon != std::string_view::npos && colon > 0;
      if (ok) r.provenance.emplace_back(std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 2)));
    } else if (f[0] == "passes") {
      int p = 0;
      ok = readInts(f, 1, &p, 1, 1, 64);
      d.passes = p;
      seen[0] = true;
    } else if (f[0] == "space-dist") {
      ok = readInts(f, 1, d.spaceDist.data(), kWordClasses, 1, 2);
      seen[1] = true;
    } else if (f[0] == "link" && f.size() >= 2) {
      for (int t = 0; t < kWordClasses; ++t) {
        if (f[1] != kWords[t]) continue;
        ok = readInts(f, 2, d.link[t].data(), kWordClasses, 0, 2) && d.link[t][t] == 0;
        linkSeen[t] = true;
      }
    } else if (f[0] == "punct-dist") {
      ok = readInts(f, 1, d.punctDist.data(), kWordClasses, 0, 2);
      seen[2] = true;
    } else if (f[0] == "sentence-link") {
      ok = readInts(f, 1, d.sentenceLink.data(), kWordClasses, 0, 2);
      seen[3] = true;
    } else if (f[0] == "punct-space") {
      ok = readInts(f, 1, &d.punctSpace, 1, 1, 2);
      seen[4] = true;
    }
    if (!ok) return base::Fail(base::Errorf("recipe line %d: invalid %q", lineNo, std::string(line)));
  }
  for (bool s : seen) {
    if (!s) return base::Fail(base::Error::New("recipe: a setting is missing"));
  }
  for (bool s : linkSeen) {
    if (!s) return base::Fail(base::Error::New("recipe: a link line is missing"));
  }
  return r;
}

}  // namespace quorvel::train
