#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/asr/context-biasing/custom_vocabulary.h"

namespace vantrel {

// Vocabulary terms indexed by the edit distance of their lower-cased texts: a search skips
// every subtree that the triangle inequality puts out of reach.
struct BKTree {
  struct Node {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::u32string characters;  // of `normalizedText`, for the distance computations
    std::map<std::int64_t, std::shared_ptr<const Node>> children;
  };

  struct SearchResult {
    CustomVocabularyTerm term;
    std::string normalizedText;
    std::int64_t distance = 0;
  };

  std::shared_ptr<const Node> root;
  std::int64_t termCount = 0;

  BKTree() = default;
  explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

  // Every term within `maxDistance` of the lower-cased query; in no defined order.
  std::vector<SearchResult> search(const std::string& query, std::int64_t maxDistance) const;
  bool isEmpty() const { return root == nullptr; }
};

}  // namespace vantrel
