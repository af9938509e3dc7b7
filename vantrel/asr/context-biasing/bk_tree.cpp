/*
 * Builds a tree of vocabulary terms keyed by edit distance and answers fuzzy lookups by walking it
 * with an explicit stack. The constructor decodes each lower-cased text once, and building and
 * searching both measure with the same edit distance, which is what lets the child keys serve as
 * pruning bounds. Nodes hold their own copies of the terms, so the input vector is needed only
 * during construction.
 */
#include "vantrel/asr/context-biasing/bk_tree.h"

#include <algorithm>

#include "vantrel/asr/context-biasing/term_text.h"

namespace vantrel {
namespace {

// Borrows its term from the constructor's input, so an item must not outlive that call.
struct Item {
  const CustomVocabularyTerm* term;
  std::u32string characters;
};

// The first item is the node; the others are grouped by their distance from it, in order.
std::shared_ptr<const BKTree::Node> buildNode(std::vector<Item> items) {
  auto node = std::make_shared<BKTree::Node>(BKTree::Node{*items.front().term, items.front().term->textLowercased,
                                                          std::move(items.front().characters), {}});
  std::map<std::int64_t, std::vector<Item>> groups;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const auto d = term_text::editDistance(items[i].characters, node->characters);
    groups[d].push_back(std::move(items[i]));
  }
  // A group exists only once an item is in it, so the recursion never sees an empty list. Equal
  // texts fall under key 0 and form a chain, so duplicates are kept.
  for (auto& [distance, group] : groups) node->children.emplace(distance, buildNode(std::move(group)));
  return node;
}

}  // namespace

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms) : termCount(static_cast<std::int64_t>(terms.size())) {
  if (terms.empty()) return;
  std::vector<Item> items;
  items.reserve(terms.size());
  for (const auto& term : terms) items.push_back({&term, term_text::characterCodes(term.textLowercased)});
  root = buildNode(std::move(items));
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, std::int64_t maxDistance) const {
  std::vector<SearchResult> results;
  if (!root || maxDistance < 0) return results;
  const std::u32string characters = term_text::characterCodes(term_text::lowercased(query));
  std::vector<const Node*> stack{root.get()};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    const auto d = term_text::editDistance(characters, node->characters);
    if (d <= maxDistance) results.push_back({node->term, node->normalizedText, d});
    // With d = 5 and maxDistance = 2, a match in a subtree must lie 3 to 7 edits from this node,
    // so only children under those keys are visited.
    const auto low = std::max<std::int64_t>(0, d - maxDistance);
    const auto high = d + maxDistance;
    for (auto it = node->children.lower_bound(low); it != node->children.end() && it->first <= high; ++it) {
      stack.push_back(it->second.get());
    }
  }
  return results;
}

}  // namespace vantrel
