#include "train/evidence_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "base/format.h"
#include "train/corpus.h"
#include "train/progress.h"
#include "train/stats.h"

namespace quorvel::train {
namespace {

using evidence::Feature;

struct Example {
  std::vector<Feature> features;
  double weight = 0;
  bool machine = false;
  bool calibration = false;
};

// splitmix64: the shuffle's generator, seeded by the options' seed.
struct SplitMix {
  uint64_t s;
  uint64_t Next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
};

// At most `max` of `n` indices, spread evenly (all when n <= max).
std::vector<size_t> spread(size_t n, int64_t max) {
  std::vector<size_t> out;
  const size_t keep = max > 0 ? std::min(n, static_cast<size_t>(max)) : n;
  for (size_t i = 0; i < keep; ++i) out.push_back(i * n / keep);
  return out;
}

double sigmoid(double z) { return z >= 0 ? 1 / (1 + std::exp(-z)) : std::exp(z) / (1 + std::exp(z)); }

// Extracts every example's features on `threads` threads; each text has its
// own slot, so the result does not depend on the thread count.
void extractAll(std::vector<Example>& examples, const std::vector<std::string_view>& texts, const EvidenceOptions& o) {
  int threads = o.threads > 0 ? o.threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<size_t> next{0};
  std::atomic<int64_t> doneTexts{0}, doneBytes{0};
  // Takes texts until none is left; returns after each one when `one`, so
  // the calling thread can redraw the progress between texts.
  auto work = [&](bool one) {
    for (size_t i; (i = next.fetch_add(1)) < texts.size();) {
      examples[i].features = evidence::ExtractFeatures(texts[i], o.window, o.groups, o.tableBits);
      doneTexts.fetch_add(1);
      doneBytes.fetch_add(static_cast<int64_t>(texts[i].size()));
      if (one) return true;
    }
    return false;
  };
  std::vector<std::jthread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back([&] { work(false); });
  std::unique_ptr<Progress> p;
  if (o.progress) {
    int64_t bytes = 0;
    for (std::string_view t : texts) bytes += static_cast<int64_t>(t.size());
    p = std::make_unique<Progress>(2, "evidence features", static_cast<int64_t>(texts.size()), bytes);
    p->Units("texts", "bytes", "B/s");
  }
  int64_t shownTexts = 0, shownBytes = 0;
  while (work(true)) {
    if (!p) continue;
    const int64_t t = doneTexts.load(), b = doneBytes.load();
    p->Add(t - shownTexts, b - shownBytes);
    shownTexts = t;
    shownBytes = b;
  }
  for (auto& t : pool) t.join();
  if (p) p->Finish();
}

// The logistic regression: AdaGrad on the weighted log-loss with L2
// applied to the weights each step touches.
std::vector<float> fitRegression(const std::vector<Example>& ex, const std::vector<size_t>& train,
                                 const EvidenceOptions& o, double& intercept) {
  const size_t table = size_t{1} << o.tableBits;
  std::vector<double> w(table, 0), g2(table, 1e-8);
  double b = 0, gb2 = 1e-8;
  SplitMix rng{o.seed};
  std::vector<size_t> order = train;
  std::unique_ptr<Progress> p;
  if (o.progress) {
    p = std::make_unique<Progress>(2, "evidence fit", o.epochs, o.epochs * static_cast<int64_t>(order.size()));
    p->Units("epochs", "steps", "steps/s");
  }
  for (int64_t epoch = 0; epoch < o.epochs; ++epoch) {
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng.Next() % i]);
    for (size_t k : order) {
      const Example& e = ex[k];
      double z = b;
      for (const Feature& f : e.features) z += w[f.index] * f.value;
      const double err = (sigmoid(z) - (e.machine ? 1.0 : 0.0)) * e.weight;
      for (const Feature& f : e.features) {
        const double g = err * f.value + o.l2 * w[f.index];
        g2[f.index] += g * g;
        w[f.index] -= o.learningRate * g / std::sqrt(g2[f.index]);
      }
      gb2 += err * err;
      b -= o.learningRate * err / std::sqrt(gb2);
    }
    if (p) p->Add(1, static_cast<int64_t>(order.size()));
  }
  if (p) p->Finish();
  intercept = b;
  std::vector<float> out(table);
  for (size_t i = 0; i < table; ++i) out[i] = static_cast<float>(w[i]);
  return out;
}

// The naive Bayes yardstick: per class, the weighted feature mass of each
// bucket with add-one smoothing; a weight is the log ratio of the classes'
// bucket probabilities.
std::vector<float> fitBayes(const std::vector<Example>& ex, const std::vector<size_t>& train, uint32_t bits) {
  const size_t table = size_t{1} << bits;
  std::vector<double> mass[2] = {std::vector<double>(table, 0), std::vector<double>(table, 0)};
  double total[2] = {0, 0};
  for (size_t k : train) {
    for (const Feature& f : ex[k].features) {
      mass[ex[k].machine][f.index] += f.value * ex[k].weight;
      total[ex[k].machine] += f.value * ex[k].weight;
    }
  }
  // The smoothing is one mean example's worth of mass spread over the table.
  const double alpha[2] = {std::max(total[0], 1.0) / static_cast<double>(table),
                           std::max(total[1], 1.0) / static_cast<double>(table)};
  std::vector<float> out(table);
  for (size_t i = 0; i < table; ++i) {
    const double pm = (mass[1][i] + alpha[1]) / (total[1] + alpha[1] * static_cast<double>(table));
    const double ph = (mass[0][i] + alpha[0]) / (total[0] + alpha[0] * static_cast<double>(table));
    out[i] = static_cast<float>(std::log(pm / ph));
  }
  return out;
}

// The weighted log-loss of log-odds a * raw + c on the calibration texts.
double calibrationLoss(const std::vector<double>& raw, const std::vector<const Example*>& ex, double a, double c) {
  double loss = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const double z = a * raw[i] + c;
    // log(1 + e^z) - y z, without overflow for large |z|.
    const double softplus = z > 0 ? z + std::log1p(std::exp(-z)) : std::log1p(std::exp(z));
    loss += ex[i]->weight * (softplus - (ex[i]->machine ? z : 0.0));
  }
  return loss;
}

// Platt scaling: the scale and bias that make raw scores calibrated
// log-odds on the (weighted) calibration texts. Newton's method with a
// step halved until the loss falls: raw scores of a confident fit reach
// far into the sigmoid's flat tails, where a full Newton step can overshoot
// and even turn the scale negative.
void calibrate(const std::vector<double>& raw, const std::vector<const Example*>& ex, double& scale, double& bias) {
  double a = 1, c = 0;
  double loss = calibrationLoss(raw, ex, a, c);
  for (int it = 0; it < 100; ++it) {
    double ga = 0, gc = 0, haa = 1e-12, hac = 0, hcc = 1e-12;
    for (size_t i = 0; i < raw.size(); ++i) {
      const double p = sigmoid(a * raw[i] + c);
      const double wt = ex[i]->weight;
      const double d = (p - (ex[i]->machine ? 1.0 : 0.0)) * wt;
      const double h = p * (1 - p) * wt;
      ga += d * raw[i];
      gc += d;
      haa += h * raw[i] * raw[i];
      hac += h * raw[i];
      hcc += h;
    }
    const double det = haa * hcc - hac * hac;
    double da = ga, dc = gc;  // gradient descent when the Hessian is singular
    if (std::fabs(det) > 1e-18) {
      da = (hcc * ga - hac * gc) / det;
      dc = (haa * gc - hac * ga) / det;
    }
    double step = 1;
    bool better = false;
    for (int halvings = 0; halvings < 40; ++halvings, step /= 2) {
      const double next = calibrationLoss(raw, ex, a - step * da, c - step * dc);
      if (next < loss) {
        a -= step * da;
        c -= step * dc;
        better = loss - next > 1e-12 * std::max(1.0, loss);
        loss = next;
        break;
      }
    }
    if (!better) break;
  }
  scale = a;
  bias = c;
}

double aurocOf(const std::vector<double>& scores, const std::vector<const Example*>& ex) {
  std::vector<double> pos, neg;
  for (size_t i = 0; i < scores.size(); ++i) (ex[i]->machine ? pos : neg).push_back(scores[i]);
  if (pos.empty() || neg.empty()) return 0.5;
  return AUROC(pos, neg);
}

}  // namespace

base::Result<EvidenceFit> FitEvidence(const std::vector<LabelledGroup>& groups, const EvidenceOptions& o) {
  if (o.tableBits < evidence::kMinTableBits || o.tableBits > evidence::kMaxTableBits) {
    return base::Fail(base::Errorf("table bits must be %d to %d", evidence::kMinTableBits, evidence::kMaxTableBits));
  }
  if (o.groups == 0 || (o.groups & ~evidence::kAllGroups) != 0) {
    return base::Fail(base::Error::New("no feature group chosen"));
  }
  // Each group gets the same total weight within its class, and each class
  // half of all the weight.
  std::vector<std::string_view> texts;
  std::vector<Example> examples;
  size_t classGroups[2] = {0, 0};
  for (const LabelledGroup& g : groups) classGroups[g.machine] += !g.texts.empty();
  if (classGroups[0] == 0) return base::Fail(base::Error::New("no human text to train on"));
  if (classGroups[1] == 0) return base::Fail(base::Error::New("no machine text to train on"));
  for (const LabelledGroup& g : groups) {
    if (g.texts.empty()) continue;
    std::vector<size_t> picked = spread(g.texts.size(), o.maxPerGroup);
    const double weight = 0.5 / static_cast<double>(classGroups[g.machine]) / static_cast<double>(picked.size());
    for (size_t i : picked) {
      Example e;
      e.machine = g.machine;
      e.weight = weight;
      e.calibration = InShare(g.texts[i], "evidence-calibration", o.calibrationPct);
      examples.push_back(std::move(e));
      texts.push_back(g.texts[i]);
    }
  }
  extractAll(examples, texts, o);
  // Weights scaled so that they average 1 over the fit's texts, which keeps
  // the learning rate meaningful whatever the corpus size.
  std::vector<size_t> train;
  std::vector<const Example*> calib;
  double trainWeight = 0;
  for (size_t i = 0; i < examples.size(); ++i) {
    if (examples[i].calibration) {
      calib.push_back(&examples[i]);
    } else {
      train.push_back(i);
      trainWeight += examples[i].weight;
    }
  }
  if (train.empty() || calib.empty()) return base::Fail(base::Error::New("too few texts to train and calibrate"));
  const double norm = static_cast<double>(train.size()) / trainWeight;
  for (Example& e : examples) e.weight *= norm;

  EvidenceFit fit;
  fit.trainTexts = static_cast<int64_t>(train.size());
  fit.calibrationTexts = static_cast<int64_t>(calib.size());
  double intercept = 0;
  fit.model.groups = fit.bayes.groups = o.groups;
  fit.model.tableBits = fit.bayes.tableBits = o.tableBits;
  fit.model.weights = fitRegression(examples, train, o, intercept);
  fit.bayes.weights = fitBayes(examples, train, o.tableBits);

  std::vector<double> raw, bayesRaw;
  for (const Example* e : calib) {
    raw.push_back(fit.model.Raw(e->features) + intercept);
    bayesRaw.push_back(fit.bayes.Raw(e->features));
  }
  double scale = 1, bias = 0;
  calibrate(raw, calib, scale, bias);
  fit.model.scale = scale;
  // The intercept is folded into the bias; the prior moves the balanced
  // log-odds to the expected share of machine text.
  const double prior = std::log(o.priorShare / (1 - o.priorShare));
  fit.model.bias = scale * intercept + bias + prior;
  double bayesScale = 1, bayesBias = 0;
  calibrate(bayesRaw, calib, bayesScale, bayesBias);
  fit.bayes.scale = bayesScale;
  fit.bayes.bias = bayesBias + prior;
  fit.calibrationAUROC = aurocOf(raw, calib);
  fit.bayesCalibrationAUROC = aurocOf(bayesRaw, calib);
  return fit;
}

}  // namespace quorvel::train
