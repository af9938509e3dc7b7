/*
 * Works out which model outputs carry each layer's cache and write position. discover recognises
 * them by shape, sorts the names by the number inside them and checks the counts, so that entry i
 * of both lists stands for layer i. fixedNames builds the lists from a set naming pattern instead,
 * for the layout with separate key and value arrays. The functions in PocketTtsOutputNames supply
 * the ordering that discover depends on.
 */
#include "vantrel/tts/pockettts/pocket_tts_layer_keys.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace vantrel {
namespace {

using platform::ml::MLFeatureType;
using Shape = std::vector<std::int64_t>;

// This must equal the combined array that makeEmptyKVCache builds; if the capacity or head sizes
// change in one place only, discovery no longer matches the cache.
const Shape kLayerCacheShape{2, 1, 512, 16, 64};
const Shape kPositionShape{1};
const Shape kHiddenStateShape{1, 1, 1024};
const Shape kEosLogitShape{1, 1, 1};

// A decimal integer with an optional sign, the whole text and nothing else.
std::optional<long long> parseDecimal(std::string_view digits) {
  // from_chars does not accept a leading plus, so it is removed first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  long long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing characters and values too large for long long both give no number, so 12a is refused
  // and not read as 12.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void sortByIndex(std::vector<std::string>& names, std::optional<long long> (*index)(const std::string&)) {
  std::vector<std::pair<std::optional<long long>, std::string>> keyed;
  keyed.reserve(names.size());
  // The index is computed before the name is emptied, because std::move is only a cast and the
  // move itself happens inside emplace_back.
  for (auto& name : names) keyed.emplace_back(index(name), std::move(name));
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return PocketTtsOutputNames::indexedBefore(a.first, a.second, b.first, b.second);
  });
  names.clear();
  for (auto& entry : keyed) names.push_back(std::move(entry.second));
}

}  // namespace

namespace PocketTtsOutputNames {

std::optional<long long> cacheIndex(const std::string& name) {
  static constexpr std::string_view prefix = "new_cache_";
  if (name.rfind(prefix, 0) != 0) return std::nullopt;
  const auto rest = std::string_view(name).substr(prefix.size());
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  auto number = parseDecimal(rest.substr(0, underscore));
  if (!number) return std::nullopt;
  // The odd numbers 1, 3, 5 become 0, 1, 2: new_cache_5_x gives (5 - 1) / 2 = 2.
  return (*number - 1) / 2;
}

// Takes the whole run of digits at the end, so position_12 gives 12, and a name ending in another
// character gives none.
std::optional<long long> trailingNumber(const std::string& name) {
  std::size_t start = name.size();
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
  if (start == name.size()) return std::nullopt;
  return parseDecimal(std::string_view(name).substr(start));
}

// Numbers are compared before text, since text order would put 10 ahead of 2. Names with a number
// come before names without one, and text settles ties.
bool indexedBefore(const std::optional<long long>& leftIndex, const std::string& left,
                   const std::optional<long long>& rightIndex, const std::string& right) {
  if (leftIndex && rightIndex && *leftIndex != *rightIndex) return *leftIndex < *rightIndex;
  if (leftIndex.has_value() != rightIndex.has_value()) return leftIndex.has_value();
  return left < right;
}

}  // namespace PocketTtsOutputNames

std::string PocketTtsLayerKeys::DiscoveryError::errorDescription() const {
  switch (kind) {
    case Case::shapeMismatch:
      return "PocketTTS layer-key discovery on " + modelName + ": expected " + std::to_string(expectedLayers) +
             " cache outputs, found " + std::to_string(actualCaches);
    case Case::positionMismatch:
      return "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
             " cache outputs but " + std::to_string(positionCount) + " position outputs";
    case Case::missingFlowLMOutputs:
      return "PocketTTS " + modelName + " missing flowlm outputs (transformer=" + (hasTransformer ? "true" : "false") +
             ", eos=" + (hasEos ? "true" : "false") + ")";
  }
  return {};
}

platform::Result<PocketTtsLayerKeys, PocketTtsLayerKeys::DiscoveryError> PocketTtsLayerKeys::discover(
    const platform::ml::MLModelDescription& description, bool requireFlowLMOutputs, int expectedLayers,
    const std::string& modelName) {
  std::vector<std::string> caches;
  std::vector<std::string> positions;
  std::optional<std::string> hidden;
  std::optional<std::string> eos;
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    if (feature.type != MLFeatureType::multiArray) continue;
    // Whole shapes are compared, so [1] and [1, 1, 1] stay apart although each holds one value.
    if (feature.shape == kLayerCacheShape) {
      caches.push_back(name);
    } else if (feature.shape == kPositionShape) {
      positions.push_back(name);
    } else if (feature.shape == kHiddenStateShape) {
      hidden = name;
    } else if (feature.shape == kEosLogitShape) {
      eos = name;
    }
  }
  // The rank after sorting becomes the layer, not the number itself: trailing numbers 445, 864 and
  // 1283 stand for layers 0, 1 and 2.
  sortByIndex(caches, PocketTtsOutputNames::cacheIndex);
  sortByIndex(positions, PocketTtsOutputNames::trailingNumber);
  if (static_cast<long long>(caches.size()) != expectedLayers) {
    return platform::fail(DiscoveryError::shapeMismatch(modelName, expectedLayers, static_cast<long long>(caches.size())));
  }
  if (static_cast<long long>(positions.size()) != expectedLayers) {
    // The cache count is known to equal expectedLayers here, so that value is passed as the count.
    return platform::fail(
        DiscoveryError::positionMismatch(modelName, expectedLayers, static_cast<long long>(positions.size())));
  }
  PocketTtsLayerKeys keys;
  if (requireFlowLMOutputs) {
    if (!hidden || !eos) {
      return platform::fail(DiscoveryError::missingFlowLMOutputs(modelName, hidden.has_value(), eos.has_value()));
    }
    keys.transformerOut = std::move(hidden);
    keys.eosLogit = std::move(eos);
  }
  // vCacheKeys stays unset, which prefillKVCache reads as the combined layout.
  keys.cacheKeys = std::move(caches);
  keys.positionKeys = std::move(positions);
  return keys;
}

// Nothing is checked against a model here; a name the model does not produce shows up later as a
// missing output in updateKVCache.
PocketTtsLayerKeys PocketTtsLayerKeys::fixedNames(int layers, bool includeFlowLMOutputs) {
  PocketTtsLayerKeys keys;
  keys.vCacheKeys.emplace();
  for (int i = 0; i < layers; ++i) {
    const auto index = std::to_string(i);
    keys.cacheKeys.push_back("new_k_cache" + index);
    keys.vCacheKeys->push_back("new_v_cache" + index);
    keys.positionKeys.push_back("new_position" + index);
  }
  if (includeFlowLMOutputs) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

}  // namespace vantrel
