#include "vantrel/tts/frontend/sentencepiece/sentence_piece_tokenizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace vantrel {
namespace {

using platform::text::Normalization;
using platform::text::Utf8;

constexpr char32_t kWordBoundary = U'\u2581';

}  // namespace

platform::Result<SentencePieceTokenizer, SentencePieceProto::ParseError> SentencePieceTokenizer::make(
    std::span<const uint8_t> modelData) {
  auto pieces = SentencePieceProto::parse(modelData);
  if (!pieces) return platform::fail(pieces.error());
  return SentencePieceTokenizer(std::move(*pieces));
}

platform::Result<SentencePieceTokenizer, SentencePieceProto::ParseError> SentencePieceTokenizer::make(
    std::string_view modelData) {
  return make(std::span(reinterpret_cast<const uint8_t*>(modelData.data()), modelData.size()));
}

SentencePieceTokenizer::SentencePieceTokenizer(std::vector<SentencePieceProto::Piece> pieces)
    : pieces_(std::move(pieces)) {
  pieceToId_.reserve(pieces_.size() * 2);
  for (std::size_t id = 0; id < pieces_.size(); ++id) {
    const std::string& text = pieces_[id].piece;
    maxPieceLength_ = std::max(maxPieceLength_, static_cast<int>(Utf8::decode(text).size()));
    if (text.empty()) continue;
    const std::string key = Normalization::nfc(text);
    for (std::size_t end = 0, length = 0; end < key.size();) {
      Utf8::next(key, end, length);
      end += length;
      pieceToId_.try_emplace(key.substr(0, end));
    }
    pieceToId_[key].id = static_cast<int>(id);
  }
}

int SentencePieceTokenizer::pieceToId(std::string_view text) const {
  const Entry* entry = entryOfNormalized(Normalization::nfc(text));
  return entry == nullptr ? -1 : entry->id;
}

const SentencePieceTokenizer::Entry* SentencePieceTokenizer::entryOfNormalized(std::string_view nfcText) const {
  auto it = pieceToId_.find(nfcText);
  return it == pieceToId_.end() ? nullptr : &it->second;
}

std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
  if (text.empty()) return {};

  // The normalised text as UTF-8, with the byte offset of every scalar so that each
  // candidate is a view of it.
  std::string normalized;
  normalized.reserve(text.size() + 3 * 8);
  std::vector<std::size_t> offsets;
  offsets.reserve(text.size() + 2);
  // Scalars that may change under NFC, counted up to each position: a candidate without
  // any is already in NFC and needs no normalising pass.
  std::vector<uint32_t> unstableBefore{0};
  unstableBefore.reserve(text.size() + 2);
  const auto push = [&](char32_t scalar) {
    offsets.push_back(normalized.size());
    unstableBefore.push_back(unstableBefore.back() + (Normalization::isStableUnderNfc(scalar) ? 0 : 1));
    Utf8::append(normalized, scalar);
  };
  push(kWordBoundary);
  for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
    const char32_t scalar = Utf8::next(text, i, length);
    push(scalar == U' ' ? kWordBoundary : scalar);
  }
  const std::size_t n = offsets.size();
  offsets.push_back(normalized.size());

  const auto lookup = [&](std::size_t start, std::size_t length) {
    std::string_view candidate(normalized.data() + offsets[start], offsets[start + length] - offsets[start]);
    const bool stable = unstableBefore[start + length] == unstableBefore[start];
    return stable ? entryOfNormalized(candidate) : entryOfNormalized(Normalization::nfc(candidate));
  };

  constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
  std::vector<float> best(n + 1, kMinusInfinity);
  struct Back {
    int id = 0;
    std::size_t start = 0;
  };
  std::vector<Back> back(n + 1);
  best[0] = 0.0f;
  const std::size_t window = static_cast<std::size_t>(maxPieceLength_);
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isnan(best[k]) || best[k] == kMinusInfinity) continue;
    const std::size_t longest = std::min(window, n - k);
    // Over a window that NFC leaves alone, a candidate that begins no piece ends the search:
    // every longer candidate extends it byte for byte.
    const bool windowStable = unstableBefore[k + longest] == unstableBefore[k];
    for (std::size_t length = 1; length <= longest; ++length) {
      const Entry* entry = lookup(k, length);
      if (entry == nullptr && windowStable) break;
      if (entry == nullptr || entry->id < 0) continue;
      const int id = entry->id;
      const float total = pieces_[static_cast<std::size_t>(id)].score + best[k];
      // Strictly better only: of equal totals the earliest start, the longest last piece, wins.
      if (best[k + length] < total) {
        best[k + length] = total;
        back[k + length] = {id, k};
      }
    }
  }

  std::vector<int> ids;
  if (std::isfinite(best[n])) {
    for (std::size_t position = n; position > 0; position = back[position].start) ids.push_back(back[position].id);
    std::reverse(ids.begin(), ids.end());
    return ids;
  }
  // No segmentation covers the whole text: single scalars only, dropping unknown ones.
  for (std::size_t k = 0; k < n; ++k) {
    if (const Entry* entry = lookup(k, 1); entry != nullptr && entry->id >= 0) ids.push_back(entry->id);
  }
  return ids;
}

}  // namespace vantrel
