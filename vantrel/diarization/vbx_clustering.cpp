/*
 * Turns feature rows and a starting cluster label for each row into soft cluster weights, and
 * those into one hard label per row. run flattens the input, builds the starting weights and
 * passes them to vbx, which alternates between estimating the clusters and reweighting the rows
 * until its score settles. refine wraps run and, when the cluster count lies outside the given
 * bounds, replaces the labels with the best of several k-means results. Between these steps
 * matrices travel as flat row-major vectors, so the element at row i and column j of an m-column
 * matrix is at i * m + j.
 */
#include "vantrel/diarization/vbx_clustering.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "vantrel/diarization/kmeans_clustering.h"

namespace vantrel {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using RowMap = Eigen::Map<RowMatrix>;

// Natural logarithm of 2π, which a Gaussian log density contains once per dimension.
constexpr double kLog2Pi = 1.8378770664093453;

// NaN is refused too, since it fails the first comparison, so dividing by an accepted value cannot
// spread NaN or infinity.
bool positiveFinite(double s) { return s > 0 && std::isfinite(s); }

// Scales the row to sum 1, or makes it uniform when its sum is unusable.
void normalizeRow(Eigen::Ref<Eigen::RowVectorXd> row) {
  // A row (2, 6) becomes (0.25, 0.75), while a row of four zeros becomes 0.25 in each place.
  const double s = row.sum();
  if (positiveFinite(s)) {
    row /= s;
  } else {
    row.setConstant(1.0 / static_cast<double>(row.size()));
  }
}

// Sum of squared distances from the embeddings to their assigned centroids; refine uses it to rank
// k-means results, lower being better.
double inertia(const std::vector<std::vector<double>>& embeddings, const KMeansResult& result) {
  double total = 0;
  for (size_t i = 0; i < embeddings.size() && i < result.labels.size(); ++i) {
    const int64_t label = result.labels[i];
    // A row whose label points at no centroid adds nothing to the total.
    if (label < 0 || label >= static_cast<int64_t>(result.centroids.size())) continue;
    const auto& centroid = result.centroids[label];
    if (centroid.size() != embeddings[i].size()) {
      // One mismatch already lifts the total to the largest double, which refine's strict
      // comparison against the same starting value then rejects.
      total += std::numeric_limits<double>::max();
      continue;
    }
    Eigen::Map<const Eigen::VectorXd> e(embeddings[i].data(), static_cast<Eigen::Index>(embeddings[i].size()));
    Eigen::Map<const Eigen::VectorXd> c(centroid.data(), static_cast<Eigen::Index>(centroid.size()));
    const double norm = e.norm();
    // The embedding is scaled to unit length before the comparison, the centroid is not.
    // Embeddings of nearly zero length are compared as they are, to avoid dividing by almost
    // nothing.
    total += norm > 1e-10 ? (e / norm - c).squaredNorm() : (e - c).squaredNorm();
  }
  return total;
}

}  // namespace

// Formats pairs such as (0, 3) and (2, 5) as "[0: 3, 2: 5]", with "[:]" for no entries.
std::string countDictionaryText(const std::vector<std::pair<int64_t, int64_t>>& entries) {
  if (entries.empty()) return "[:]";
  std::string text = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(entries[i].first) + ": " + std::to_string(entries[i].second);
  }
  return text + "]";
}

std::vector<std::vector<double>> VBxClustering::rows(const std::vector<double>& flat, size_t n, size_t m) {
  std::vector<std::vector<double>> result(n);
  // flat must hold at least n * m values, as the iterators are not checked against its end.
  for (size_t i = 0; i < n; ++i) result[i].assign(flat.begin() + i * m, flat.begin() + (i + 1) * m);
  return result;
}

VBxOutput VBxClustering::run(const std::vector<std::vector<double>>& features,
                             const std::vector<int64_t>& ahcClusters) const {
  const size_t t = features.size();
  if (t == 0) return {};
  // The first row sets the dimension for all of them.
  const size_t d = features.front().size();
  if (d == 0) {
    logger.error("VBx received empty feature vectors");
    return {};
  }
  auto interval = signposter.beginInterval("VBx Clustering Algorithm");
  std::vector<double> usedPsi = psi;
  // vbx reads exactly d values from this vector, so a wrong length cannot be passed on. With all
  // ones, every dimension gets the same weight.
  if (usedPsi.size() != d) {
    logger.warning("PLDA psi dimension (" + std::to_string(psi.size()) + ") mismatches rho dimension (" +
                   std::to_string(d) + "); falling back to identity");
    usedPsi.assign(d, 1.0);
  }
  std::map<int64_t, int64_t> histogram;
  for (int64_t label : ahcClusters) ++histogram[label];
  // Counts the distinct labels, with a minimum of one so that the later divisions by k are defined
  // even without labels.
  const size_t k = std::max<size_t>(1, histogram.size());
  logger.debug("VBx warm start clusters: " + std::to_string(k) + " histogram: " +
               countDictionaryText({histogram.begin(), histogram.end()}));

  std::vector<double> x(t * d, 0.0);
  for (size_t row = 0; row < t; ++row) {
    // Rows shorter than d keep zeros at the end, and longer ones are cut at d.
    std::copy_n(features[row].begin(), std::min(d, features[row].size()), x.begin() + row * d);
  }
  std::vector<double> gamma0(t * k, 0.0);
  if (ahcClusters.empty()) {
    std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(k));
  } else {
    // Labels serve directly as column numbers, so they are expected to run from 0 to k - 1. Others
    // are clamped: with k = 3, a label of 5 goes to column 2. Rows beyond the end of the label
    // list stay zero, which the smoothing in vbx turns into even weights.
    for (size_t row = 0; row < std::min(t, ahcClusters.size()); ++row) {
      const int64_t column = std::clamp<int64_t>(ahcClusters[row], 0, static_cast<int64_t>(k) - 1);
      gamma0[row * k + static_cast<size_t>(column)] = 1.0;
    }
  }

  auto result = vbx(x, t, d, usedPsi, gamma0, k, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                    config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
  Iterations iterations;
  if (result) {
    iterations = std::move(*result);
  } else {
    logger.error("VBx failed to prepare BLAS arguments: " + result.error().errorDescription());
    // gamma0 was passed by value and is still intact, so on failure the starting weights
    // themselves decide the labels. The score history stays empty.
    iterations = {gamma0, std::vector<double>(k, 1.0 / static_cast<double>(k)), {}};
  }

  std::vector<int64_t> labels(t, 0);
  for (size_t row = 0; row < t; ++row) {
    const auto begin = iterations.gamma.begin() + static_cast<std::ptrdiff_t>(row * k);
    // max_element returns the first of equal values, so a row with even weights gets label 0.
    labels[row] = std::max_element(begin, begin + static_cast<std::ptrdiff_t>(k)) - begin;
  }
  if (iterations.pi.empty()) {
    logger.debug("VBx mixture weights unavailable");
  } else {
    const auto [low, high] = std::minmax_element(iterations.pi.begin(), iterations.pi.end());
    logger.debug("VBx mixture weights – min: " + shortestText(*low) + ", max: " + shortestText(*high) +
                 ", count: " + std::to_string(k));
  }
  signposter.endInterval(interval);

  VBxOutput output;
  output.gamma = rows(iterations.gamma, t, k);
  output.pi = std::move(iterations.pi);
  output.hardClusters = {std::move(labels)};
  // This is the number of starting clusters, even if some columns end up winning no row.
  output.numClusters = static_cast<int64_t>(k);
  output.elbos = std::move(iterations.elbos);
  return output;
}

platform::Result<VBxClustering::Iterations, ASRError> VBxClustering::vbx(
    const std::vector<double>& x, size_t t, size_t d, const std::vector<double>& psi, std::vector<double> gamma,
    size_t k, int64_t maxIterations, double tolerance, double fa, double fb, double smoothing) {
  constexpr size_t kIntLimit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (t > kIntLimit) return platform::fail(ASRError::processingFailed("VBx frame count exceeds supported range"));
  if (k > kIntLimit) return platform::fail(ASRError::processingFailed("VBx speaker count exceeds supported range"));
  if (d > kIntLimit) {
    return platform::fail(ASRError::processingFailed("VBx feature dimension exceeds supported range"));
  }
  const auto T = static_cast<Eigen::Index>(t);
  const auto K = static_cast<Eigen::Index>(k);
  const auto D = static_cast<Eigen::Index>(d);

  // g is a view of gamma, not a copy: writing to g fills the vector returned at the end, and gamma
  // must not be resized while g is in use.
  RowMap g(gamma.data(), T, K);
  if (smoothing >= 0) {
    for (Eigen::Index row = 0; row < T; ++row) {
      Eigen::RowVectorXd z = smoothing * g.row(row);
      // Subtracting the maximum makes the largest exponent 0, so exp cannot overflow. With a
      // smoothing of 7 and three columns, a row (1, 0, 0) becomes about (0.9982, 0.0009, 0.0009),
      // which leaves the iterations room to move it.
      Eigen::RowVectorXd e = (z.array() - z.maxCoeff()).exp();
      g.row(row) = e;
      normalizeRow(g.row(row));
    }
  }
  // Needed when smoothing is negative and the block above is skipped; after smoothing the rows
  // already sum to 1.
  for (Eigen::Index row = 0; row < T; ++row) normalizeRow(g.row(row));

  Eigen::VectorXd pi = Eigen::VectorXd::Constant(K, 1.0 / static_cast<double>(K));
  Eigen::Map<const Eigen::RowVectorXd> psiRow(psi.data(), D);
  // The floor keeps the square root below real and above zero even if psi holds zeros or negative
  // values.
  const Eigen::RowVectorXd phi = psiRow.array().max(1e-12);
  const Eigen::RowVectorXd v = phi.array().sqrt();
  Eigen::Map<const RowMatrix> xm(x.data(), T, D);
  const RowMatrix rho = xm.array().rowwise() * v.array();
  // This part depends on the row alone and is the same for every cluster, so it shifts the score
  // but not the split of a row between clusters.
  const Eigen::VectorXd gt = -0.5 * (xm.rowwise().squaredNorm().array() + static_cast<double>(D) * kLog2Pi);

  // The history needs a valid size even when maxIterations is zero or negative. The loop then does
  // not run, the history is cut to nothing and pi stays even.
  const int64_t limit = std::max<int64_t>(maxIterations, 1);
  std::vector<double> history(static_cast<size_t>(limit), 0.0);
  RowMatrix invL(K, D);
  RowMatrix alpha(K, D);
  RowMatrix logLikelihood(T, K);
  RowMatrix logInvL(K, D);
  Eigen::VectorXd lt(T);
  const double r = fa / fb;
  int64_t run = 0;
  for (int64_t i = 0; i < maxIterations; ++i) {
    // Soft number of rows per cluster: the sum of each column of g.
    const Eigen::VectorXd nk = g.transpose() * Eigen::VectorXd::Ones(T);
    for (Eigen::Index c = 0; c < K; ++c) {
      for (Eigen::Index dd = 0; dd < D; ++dd) {
        const double denominator = 1 + r * nk[c] * phi[dd];
        // With r = 1, a soft count of 3 and phi = 1 this gives 1 / 4, while a cluster without rows
        // stays at 1. The cap prevents a division by zero or a negative result.
        invL(c, dd) = denominator <= 1e-12 ? 1e12 : 1 / denominator;
      }
    }
    alpha.noalias() = g.transpose() * rho;
    // Reading and writing alpha in one statement is fine here because the product works element by
    // element; the matrix product above needs a separate target.
    alpha = r * invL.cwiseProduct(alpha);
    const Eigen::VectorXd ck = ((alpha.array().square() + invL.array()).rowwise() * phi.array()).rowwise().sum();
    logLikelihood.noalias() = rho * alpha.transpose();
    logLikelihood = fa * ((logLikelihood.rowwise() - 0.5 * ck.transpose()).colwise() + gt).array();
    // The floor keeps the logarithm finite for a cluster that has lost all its weight, so that
    // cluster can still win rows back.
    const Eigen::RowVectorXd logPi = pi.array().max(1e-8).log().transpose();
    for (Eigen::Index row = 0; row < T; ++row) {
      const Eigen::RowVectorXd z = logLikelihood.row(row) + logPi;
      const double m = z.maxCoeff();
      const Eigen::RowVectorXd e = (z.array() - m).exp();
      const double s = e.sum();
      if (positiveFinite(s)) {
        g.row(row) = e / s;
        // This is the logarithm of the summed exponentials, worked out without underflow: for z =
        // (-1000, -1000), m is -1000, s is 2 and the result is about -999.31, where exp(-1000)
        // alone would be 0.
        lt[row] = m + std::log(s);
      } else {
        g.row(row).setConstant(1.0 / static_cast<double>(K));
        lt[row] = m;
      }
    }
    // Uses the weights just updated, so pi holds each cluster's share of the rows after the
    // division by its sum.
    pi = g.transpose() * Eigen::VectorXd::Ones(T);
    const double piSum = pi.sum();
    if (positiveFinite(piSum)) {
      pi /= piSum;
    } else {
      pi.setConstant(1.0 / static_cast<double>(K));
    }
    logInvL = invL.array().log();
    // The second term is zero when every invL is 1 and alpha is 0, and it lowers the score as
    // clusters move away from that state.
    const double elbo = lt.sum() + fb * 0.5 *
                                       (logInvL.sum() - invL.sum() - alpha.squaredNorm() +
                                        static_cast<double>(K) * static_cast<double>(D));
    history[static_cast<size_t>(i)] = elbo;
    run = i + 1;
    // The first pass has nothing to compare with, so at least two are needed before the tolerance
    // can stop the loop.
    if (i > 0 && std::fabs(elbo - history[static_cast<size_t>(i - 1)]) < tolerance) break;
  }
  history.resize(static_cast<size_t>(run));
  return Iterations{std::move(gamma), std::vector<double>(pi.data(), pi.data() + K), std::move(history)};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& features,
                                const std::vector<std::vector<double>>& embeddings,
                                const std::vector<int64_t>& ahcClusters,
                                const std::optional<ResolvedSpeakerConstraints>& constraints) const {
  VBxOutput out = run(features, ahcClusters);
  // Without constraints the result of run is returned unchanged.
  if (!constraints) return out;
  const int64_t actual = out.numClusters;
  const int64_t lo = constraints->minSpeakers;
  const int64_t hi = constraints->maxSpeakers;
  int64_t target = 0;
  // The bounds are inclusive: with 2 to 4 allowed, a count of 1 leads to 2, a count of 5 leads to
  // 4, and 3 is left alone.
  if (actual < lo) {
    target = lo;
  } else if (actual > hi) {
    target = hi;
  } else {
    return out;
  }
  logger.info("Speaker count " + std::to_string(actual) + " outside bounds [" + std::to_string(lo) + ", " +
              std::to_string(hi) + "]; re-clustering to " + std::to_string(target));

  std::optional<KMeansResult> best;
  // Trying several seeds is limited to targets below the number of embeddings; otherwise the
  // single run with seed 0 further down is used.
  if (target < static_cast<int64_t>(embeddings.size())) {
    double bestInertia = std::numeric_limits<double>::max();
    for (uint64_t seed = 0; seed < 10; ++seed) {
      KMeansResult candidate = KMeansClustering::cluster(embeddings, target, 100, seed);
      const double value = inertia(embeddings, candidate);
      // The strict comparison keeps the earliest seed among equal results, so the outcome is
      // repeatable for the same k-means results.
      if (value < bestInertia) {
        bestInertia = value;
        best = std::move(candidate);
      }
    }
  }
  // Also reached when no seed scored below the starting value, so best always holds a result from
  // here on.
  if (!best) best = KMeansClustering::cluster(embeddings, target, 100, 0);

  // Only the labels, centroids and counts are replaced. gamma, pi and elbos still come from run
  // and have one column or entry per original cluster, so the new labels do not index them.
  out.hardClusters = {std::move(best->labels)};
  out.centroids = std::move(best->centroids);
  out.numClusters = target;
  out.wasAdjusted = true;
  out.originalClusterCount = actual;
  return out;
}

}  // namespace vantrel
