/*
 * Buffers audio for the streaming recognisers, feeds it out in chunks of one size and turns token
 * ids into text. The functions keep no state: the caller owns the vectors they change, and a
 * failure of the converter or the chunk consumer is handed back to it.
 */
#include "vantrel/asr/streaming/streaming_asr_utils.h"

#include <algorithm>

namespace vantrel::StreamingAsrUtils {

using platform::fail;

ASRResultOf<void> appendSamples(const PcmBuffer& buffer, const AudioConverter& converter, std::vector<float>& samples) {
  if (converter.matchesTargetFormat(buffer.format)) {
    // The first channel's frames, taken in place.
    if (buffer.frameLength == 0 || buffer.channels.empty()) return {};
    const auto& first = buffer.channels.front();
    samples.insert(samples.end(), first.begin(),
                   first.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(buffer.frameLength, first.size())));
    return {};
  }
  auto converted = converter.convertBuffer(buffer, converter.targetFormat());
  if (!converted) return fail(converted.error());
  samples.insert(samples.end(), converted->begin(), converted->end());
  return {};
}

void resetStreamingState(std::vector<float>& first, std::vector<float>& second, std::int64_t& counter) {
  first.clear();
  second.clear();
  counter = 0;
}

ASRResultOf<bool> flushPaddedChunk(std::vector<float>& pending, std::int64_t chunkSize, const ChunkConsumer& consume) {
  // A size of 0 would never move the loop below forward.
  if (pending.empty() || chunkSize < 1) return false;
  const auto size = static_cast<std::size_t>(chunkSize);
  // Whole chunks first: the samples beyond the first chunk are audio like any other.
  std::size_t taken = 0;
  // Strictly greater, so the last chunk, whole or not, is left for the padding step and no chunk
  // is made of padding alone. With a size of 4, 10 samples give two calls here and one with 2
  // zeros added; 8 samples give one call here and one that needs no zeros.
  while (pending.size() - taken > size) {
    if (auto consumed = consume(std::span<const float>(pending).subspan(taken, size)); !consumed) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
      return fail(consumed.error());
    }
    taken += size;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
  pending.resize(size, 0.0f);
  if (auto consumed = consume(pending); !consumed) return fail(consumed.error());
  pending.clear();
  return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
  std::string text;
  const auto& vocabulary = tokenizer.idToToken();
  for (const auto id : ids) {
    if (auto found = vocabulary.find(id); found != vocabulary.end()) text += found->second;
  }
  // Finished after joining, so only the ends of the whole text are trimmed.
  return Tokenizer::finishText(std::move(text));
}

}  // namespace vantrel::StreamingAsrUtils
