// The float products libtorch calls run in the calling thread's own team beside another product,
// and matrix products made alone on the BLAS's own threads: they agree with the BLAS computing
// them whole, a prediction with several threads made beside another finishes while OpenBLAS's
// shared server is held, and a matrix product made alone goes to that server.
#include <gtest/gtest.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "platform/ml/ml_model.h"
#include "platform/ml/testing/tiny_model_builder.h"
#include "platform/ml/tests/blas_server_hold.h"
#include "platform/testing/support/temporary_directory.h"

extern "C" {
// Fortran calling convention: sizes and factors go by address as well, and matrices lie column by
// column. m and n are the sizes of the output C, and k is the inner size summed over.
void sgemm_(const char*, const char*, const int*, const int*, const int*, const float*, const float*, const int*,
            const float*, const int*, const float*, float*, const int*);
// Here m and n are the sizes of the matrix as stored, so with 'T' the input vector has m elements
// and the output has n.
void sgemv_(const char*, const int*, const int*, const float*, const float*, const int*, const float*, const int*,
            const float*, float*, const int*);
}

namespace platform::ml {
namespace {

using testing::TinyModelBuilder;

// The same seed gives the same values on each run, so a failing element can be looked at again.
// Values stay within -1 and 1, so a sum of k products is no larger than k, which the tolerances
// below build on.
std::vector<float> randomValues(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> values(count);
  for (auto& v : values) v = value(random);
  return values;
}

// The calling thread's OpenMP count, as the engine sets it from a prediction's thread limit.
class TeamSize {
 public:
  // The old count is read in the initializer, before the body replaces it; read afterwards, it
  // would be the new count.
  explicit TeamSize(int threads) : previous_(omp_get_max_threads()) { omp_set_num_threads(threads); }
  // Puts the count back at the end of each loop pass, so that no case runs with the threads of the
  // one before.
  ~TeamSize() { omp_set_num_threads(previous_); }

 private:
  int previous_;
};

bool plain(char trans) { return trans == 'N'; }

// One sgemm_ call. m, n and k are the sizes after transposition, so the stored shapes of A and B
// have to be worked out from the flags.
struct GemmCase {
  char transA, transB;
  int m, n, k;
  int padA, padB, padC;  // leading dimensions beyond the least
  float alpha, beta;
  bool nanOutput;  // C holds NaN before the call
};

// Each case runs with one thread and with four from the same inputs, and each element of C is
// compared with a plain triple loop in double.
TEST(CallerTeamBlas, MatrixProductsMatchADoubleReferenceOnOneThreadAndInATeam) {
  // With beta 0 the BLAS must overwrite C and not multiply it: 0 * NaN is NaN, so a NaN left in
  // the result shows that the old output was read.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const GemmCase cases[] = {
      {'N', 'N', 301, 77, 129, 0, 0, 0, 1.0f, 0.0f, true},    // sliced by rows, NaN output dropped
      {'T', 'N', 45, 517, 61, 3, 0, 5, 1.0f, 0.0f, true},     // sliced by columns, padded
      {'N', 'T', 203, 190, 97, 1, 2, 3, 0.5f, 1.0f, false},   // accumulates
      {'T', 'T', 129, 257, 33, 0, 7, 0, -2.0f, 0.25f, false},
      {'T', 'N', 1024, 1, 640, 0, 0, 0, 1.0f, 0.0f, true},    // one column, as a batch of one
      {'N', 'N', 9, 3000, 2, 0, 0, 0, 1.0f, 0.0f, true},      // more slices wanted than rows
      {'N', 'N', 64, 48, 0, 0, 0, 0, 1.0f, 0.0f, true},       // k = 0 clears C
      {'N', 'N', 64, 48, 0, 0, 0, 0, 1.0f, 0.5f, false},      // k = 0 scales C
      {'N', 'N', 0, 48, 16, 0, 0, 0, 1.0f, 0.0f, true},       // empty
  };
  for (const auto& c : cases) {
    // A transposed matrix is stored with its sizes swapped. For the case 'T', 'N', 45, 517, 61
    // with padA 3, A is stored as 61 rows by 45 columns, and lda is 64.
    const int rowsA = plain(c.transA) ? c.m : c.k, colsA = plain(c.transA) ? c.k : c.m;
    const int rowsB = plain(c.transB) ? c.k : c.n, colsB = plain(c.transB) ? c.n : c.k;
    // BLAS refuses a leading dimension below 1, which the empty case (m = 0) would otherwise pass
    // for A and C.
    const int lda = std::max(1, rowsA + c.padA), ldb = std::max(1, rowsB + c.padB), ldc = std::max(1, c.m + c.padC);
    const auto a = randomValues(static_cast<std::size_t>(lda) * colsA, 1);
    const auto b = randomValues(static_cast<std::size_t>(ldb) * colsB, 2);
    const auto start = c.nanOutput ? std::vector<float>(static_cast<std::size_t>(ldc) * c.n, nan)
                                   : randomValues(static_cast<std::size_t>(ldc) * c.n, 3);
    // Element (i, p) of A after transposition, read from column-major storage: the column number
    // is what lda multiplies. The cast comes before the multiplication, so the index is computed
    // in std::size_t and not in int.
    auto opA = [&](int i, int p) { return plain(c.transA) ? a[i + static_cast<std::size_t>(p) * lda] : a[p + static_cast<std::size_t>(i) * lda]; };
    auto opB = [&](int p, int j) { return plain(c.transB) ? b[p + static_cast<std::size_t>(j) * ldb] : b[j + static_cast<std::size_t>(p) * ldb]; };
    for (int threads : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << c.transA << c.transB << " m" << c.m << " n" << c.n << " k" << c.k
                                      << " on " << threads << " threads");
      TeamSize team(threads);
      // A fresh copy for each thread count, because sgemm_ writes over it and the check needs the
      // values from before the call.
      auto result = start;
      sgemm_(&c.transA, &c.transB, &c.m, &c.n, &c.k, &c.alpha, a.data(), &lda, b.data(), &ldb, &c.beta,
             result.data(), &ldc);
      for (int j = 0; j < c.n; ++j) {
        // Runs to ldc and not to m, so that the padding rows below each column are looked at too.
        // With m = 0 the whole buffer is padding.
        for (int i = 0; i < ldc; ++i) {
          const float got = result[i + static_cast<std::size_t>(j) * ldc];
          const float before = start[i + static_cast<std::size_t>(j) * ldc];
          if (i >= c.m) {  // padding is never written
            // NaN is not equal to itself, so untouched NaN padding needs a test of its own.
            ASSERT_TRUE(std::isnan(before) ? std::isnan(got) : got == before) << "row " << i << " column " << j;
            continue;
          }
          // The reference also leaves the old value out when beta is 0, or NaN would spread into
          // it. With k = 0 the loop below adds nothing, which leaves 0 or 0.5 * before in the two
          // such cases.
          double expected = c.beta == 0.0f ? 0.0 : static_cast<double>(c.beta) * before;
          for (int p = 0; p < c.k; ++p) expected += static_cast<double>(c.alpha) * opA(i, p) * opB(p, j);
          // The bound grows with the number of products summed: 1e-4 for k = 0, about 0.064 for k
          // = 640. A NaN result fails it as well.
          ASSERT_NEAR(got, expected, 1e-4 * (1 + c.k)) << "row " << i << " column " << j;
        }
      }
    }
  }
}

// The same comparison for sgemv_, with strides on both vectors. The case with m = 0 has an empty
// output, so it only shows that the call returns.
TEST(CallerTeamBlas, MatrixVectorProductsMatchADoubleReferenceOnOneThreadAndInATeam) {
  struct Case {
    char trans;
    // incX may be negative, but incY must be positive, since it is used as it stands for the
    // length and the index of y.
    int m, n, incX, incY;
    float beta;
  };
  const Case cases[] = {
      {'N', 1031, 700, 1, 1, 0.0f}, {'T', 700, 1031, 1, 2, 0.5f}, {'N', 900, 600, -1, 1, 0.0f},
      {'T', 3, 5, 1, 1, 1.0f}, {'N', 0, 10, 1, 1, 0.0f},
  };
  for (const auto& c : cases) {
    const int lda = std::max(1, c.m + 2);
    const int xLength = c.trans == 'N' ? c.n : c.m, yLength = c.trans == 'N' ? c.m : c.n;
    const auto a = randomValues(static_cast<std::size_t>(lda) * c.n, 4);
    const auto x = randomValues(static_cast<std::size_t>(xLength) * std::abs(c.incX), 5);
    const auto start = randomValues(static_cast<std::size_t>(yLength) * c.incY, 6);
    const float alpha = 1.5f;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << c.trans << " m" << c.m << " n" << c.n << " on " << threads << " threads");
      TeamSize team(threads);
      auto y = start;
      sgemv_(&c.trans, &c.m, &c.n, &alpha, a.data(), &lda, x.data(), &c.incX, &c.beta, y.data(), &c.incY);
      for (int i = 0; i < yLength; ++i) {
        double expected = static_cast<double>(c.beta) * start[static_cast<std::size_t>(i) * c.incY];
        for (int p = 0; p < xLength; ++p) {
          const float matrix = c.trans == 'N' ? a[i + static_cast<std::size_t>(p) * lda] : a[p + static_cast<std::size_t>(i) * lda];
          // For a negative increment BLAS walks the vector from its far end. With 600 elements and
          // incX = -1, element 0 is read from x[599] and element 599 from x[0].
          const int xAt = c.incX > 0 ? p : xLength - 1 - p;
          expected += static_cast<double>(alpha) * matrix * x[static_cast<std::size_t>(xAt) * std::abs(c.incX)];
        }
        ASSERT_NEAR(y[static_cast<std::size_t>(i) * c.incY], expected, 1e-3) << "element " << i;
        // With a stride of 2 the elements between those of y belong to the caller and must keep
        // their values. The buffer holds yLength * incY values, so the one after the last element
        // is still inside it.
        if (c.incY > 1) {
          ASSERT_EQ(y[static_cast<std::size_t>(i) * c.incY + 1], start[static_cast<std::size_t>(i) * c.incY + 1]);
        }
      }
    }
  }
}

// A program that links libtorch itself, like this one, gets the same products as the engine.
// Of two predictions started together at most one starts its matrix product alone and waits for
// the held server; the other is sliced in its own team and finishes.
TEST(CallerTeamBlas, APredictionBesideAnotherFinishesWhileTheBlasServerIsHeldAndALoneOneWaitsForIt) {
  platform::testing::TemporaryDirectory dir;
  constexpr std::int64_t n = 192;
  // Row-major, as the model's buffer is read: w[p][j] is weights[p * n + j].
  const auto weights = randomValues(n * n, 7);
  struct Case {
    const char* kind;
    const char* source;
    std::int64_t inputRows;
    bool aloneTakesTheServer;  // matrix-vector products are always sliced
  };
  // Multiplying the transposed weight by the only row of x gives the same numbers as x @ w, so one
  // reference loop serves both kinds.
  const Case cases[] = {
      {"matrix product", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": torch.matmul(x, self.w)}
)", n, true},
      {"matrix-vector product", R"(
def forward(self, x: Tensor) -> Dict[str, Tensor]:
    return {"y": torch.mv(self.w.t(), x[0]).unsqueeze(0)}
)", 1, false},
  };
  for (const auto& c : cases) {
    TinyModelBuilder builder;
    builder.buffer("w", {n, n}, weights);
    builder.define(c.source);
    builder.description(TinyModelBuilder::single({TinyModelBuilder::array("x", {c.inputRows, n})},
                                                 {TinyModelBuilder::array("y", {c.inputRows, n})}));
    // The kind is part of the folder name, which keeps the two models apart in one directory.
    auto model = MLModel::load(builder.save(dir.path() / (std::string(c.kind) + ".mlmodelc")));
    ASSERT_TRUE(model) << model.error().description;
    auto x = MLMultiArray::make({c.inputRows, n}, MLMultiArrayDataType::float32);
    ASSERT_TRUE(x);
    const auto values = randomValues(static_cast<std::size_t>(c.inputRows * n), 8);
    for (std::size_t i = 0; i < values.size(); ++i) (*x)->setValue(static_cast<std::int64_t>(i), values[i]);
    MLDictionaryFeatureProvider input({{"x", MLFeatureValue(*x)}});

    for (const int predictions : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.kind << ", " << predictions << " side by side");
      // Sized before the works are made, because each of them keeps a reference to its element;
      // growing the vector later would leave those dangling. An empty optional means that no
      // prediction stored anything.
      std::vector<std::optional<Result<std::shared_ptr<MLFeatureProvider>, MLModelError>>> results(
          static_cast<std::size_t>(predictions));
      std::vector<std::function<void()>> works;
      for (auto& result : results) {
        works.emplace_back([&] {
          // Created inside the work, and so on the thread that makes the prediction, not on the
          // one that runs the test.
          ThreadLimit limit(4);
          result = (*model)->prediction(input);
        });
      }
      // A lone matrix product is expected to wait for the server, so that run lasts the whole
      // bound; three seconds keep it short. With two, the bound starts again after the first one
      // finishes.
      const auto finished = testing::finishedBesideAHeldBlasServer(works, std::chrono::seconds(predictions == 1 ? 3 : 10));
      if (!finished) GTEST_SKIP() << "the BLAS here has no shared server";
      // Matrix products: 0 of 1 and 1 of 2 finish during the hold. Matrix-vector products: 1 of 1
      // and 2 of 2.
      EXPECT_EQ(*finished, c.aloneTakesTheServer ? predictions - 1 : predictions) << "predictions that finished while the BLAS's server was held";
      // The helper lets the server go and joins its workers before it returns, so a prediction
      // that had to wait has its result by now too, and no lock is needed to read it.
      for (const auto& result : results) {
        ASSERT_TRUE(result && *result) << (result ? result->error().description : "no result");
        auto y = (**result)->featureValue("y")->multiArrayValue();
        ASSERT_TRUE(y);
        for (std::int64_t i = 0; i < c.inputRows; ++i) {
          for (std::int64_t j = 0; j < n; ++j) {
            double expected = 0;
            for (std::int64_t p = 0; p < n; ++p) expected += double(values[i * n + p]) * weights[p * n + j];
            ASSERT_NEAR(y->value(i * n + j), expected, 1e-3) << i << "," << j;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform::ml
