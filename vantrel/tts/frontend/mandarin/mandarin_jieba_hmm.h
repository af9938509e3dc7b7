#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/core/result.h"
#include "platform/fs/fs_error.h"

namespace vantrel {

// The four states of the word-cutting model, with their fixed values.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

// The states allowed right before a state, in preference order: an earlier one wins a tie.
const std::array<JiebaHmmState, 2>& jiebaHmmPredecessors(JiebaHmmState state);

// Natural-log probabilities of the model: first state, transitions (row = from) and the
// emission of each character by each state.
struct MandarinJiebaHmmTables {
  struct LoadError {
    enum class Case { truncated, wrongSize };
    Case kind = Case::truncated;
    // truncated: the detail; wrongSize: the table name.
    std::string text;
    std::size_t expected = 0;
    std::size_t actual = 0;
    std::string errorDescription() const;
    bool operator==(const LoadError&) const = default;
  };
  using Failure = std::variant<LoadError, platform::fs::FsError>;

  struct Images {
    std::vector<uint8_t> start;
    std::vector<uint8_t> trans;
    std::vector<uint8_t> emit;
  };

  using Vector = std::array<double, 4>;

  // jieba_hmm_start.bin, jieba_hmm_trans.bin and jieba_hmm_emit.bin of one folder.
  static platform::Result<MandarinJiebaHmmTables, Failure> load(const std::filesystem::path& directory);
  static platform::Result<MandarinJiebaHmmTables, LoadError> parse(std::span<const uint8_t> start,
                                                                   std::span<const uint8_t> trans,
                                                                   std::span<const uint8_t> emit);
  Images serialized() const;

  Vector start{};
  std::array<Vector, 4> trans{};
  std::unordered_map<char32_t, Vector> emit;
};

// Cuts a run of Han characters into words with the four-state model (Viterbi).
class MandarinJiebaHmm {
 public:
  static constexpr double minLogProbability = -3.14e38;

  explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

  const MandarinJiebaHmmTables& tables() const { return tables_; }
  // The words, whose concatenation is the input.
  std::vector<std::string> cut(std::string_view text) const;

 private:
  MandarinJiebaHmmTables tables_;
};

}  // namespace vantrel
