#pragma once

#include <optional>
#include <vector>

#include "vantrel/tts/frontend/sentencepiece/sentence_piece_tokenizer.h"

namespace vantrel {

// What a language pack's constants_bin holds besides the models.
struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;  // 32 values
  // Row-major, one row of 1024 values per token id.
  std::vector<float> textEmbedTable;
  SentencePieceTokenizer tokenizer;
  // The row prefilled before a cloned voice's prompt; absent in older packs.
  std::optional<std::vector<float>> bosBeforeVoice;
};

}  // namespace vantrel
