/*
 * Converts a Design plus provenance to and from the line-based recipe text. EncodeRecipe writes
 * the passes count and the number of designed passes, then for each designed pass a sites row and
 * one link row per tag, then the provenance lines. ParseRecipe accepts lines in any order, except
 * that pass lines need the designed line first. It then checks that every setting and row appeared
 * and that the links are symmetric. Errors name the line number or the pass at fault.
 */
#include "train/recipe.h"

#include <charconv>

#include "base/format.h"

namespace quorvel::train {

namespace {

std::string joinInts(const std::vector<uint8_t>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out.push_back(' ');
    // std::to_string prints each uint8_t as a number, not as a character.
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
  // The whole field must parse: from_chars rejects blanks and a leading '+', and the end check
  // rejects trailing text such as "3x".
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Reads exactly `n` integers from f[first..], each within [lo, hi].
bool readInts(const std::vector<std::string_view>& f, size_t first, std::vector<uint8_t>& out, size_t n, int lo,
              int hi) {
  // Any field count other than first+n fails, so a row with a missing or extra value is rejected
  // before any value is read.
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
  // The design starts with no designed passes, so only the designed line creates them.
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
    // Dropping a trailing carriage return lets files with CRLF line endings parse.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f = fields(line);
    if (f.empty() || f[0].starts_with("#")) continue;
    if (f[0] == "provenance") {
      // The value is cut from the raw line rather than from the fields, so its inner spacing is
      // kept. The key ends at the first ": ", so the value may itself contain ": ".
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
        // The first designed pass has kClassTags tags and later ones have kEventTags; each starts
        // as DesignedPass::Plain until its lines fill it.
        size_t tags = p == 0 ? kClassTags : kEventTags;
        d.designed.push_back(DesignedPass::Plain(tags));
        sitesSeen.push_back(false);
        rowSeen.emplace_back(tags, false);
      }
      seenDesigned = true;
    } else if (f[0] == "pass" && f.size() >= 3) {
      int p = 0;
      // Pass numbers are 1-based and may not exceed the designed count, so a pass line that comes
      // before the designed line fails.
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
  // Designed passes follow the relay passes, so there cannot be more of them than there are passes
  // in all.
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
        // Each lower-triangle cell is compared with its mirror. If a's row says 1 for b while b's
        // row says 0 for a, the recipe fails and the error names both tags.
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
