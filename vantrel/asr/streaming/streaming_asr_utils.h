#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/streaming/tokenizer.h"
#include "vantrel/shared/audio_converter.h"

namespace vantrel {

// Stateless helpers of the streaming recognisers.
namespace StreamingAsrUtils {

using ChunkConsumer = std::function<ASRResultOf<void>(std::span<const float>)>;

// The buffer's first channel when it already has the converter's target format, else the
// buffer converted; nothing is appended when the conversion fails.
ASRResultOf<void> appendSamples(const PcmBuffer& buffer, const AudioConverter& converter, std::vector<float>& samples);

void resetStreamingState(std::vector<float>& first, std::vector<float>& second, std::int64_t& counter);

// Hands every whole chunk of `pending` to `consume`, then the rest padded with zeros to one
// chunk, and empties `pending`; false without a call when there is nothing (or no chunk size).
// When `consume` fails, `pending` keeps what it had not taken yet, the failed chunk included.
ASRResultOf<bool> flushPaddedChunk(std::vector<float>& pending, std::int64_t chunkSize, const ChunkConsumer& consume);

// The ids' texts joined (ids without one skipped), word-start marks as spaces, horizontal
// white space trimmed at both ends.
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

}  // namespace vantrel
