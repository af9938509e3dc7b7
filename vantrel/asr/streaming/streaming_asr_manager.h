#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vantrel/asr/asr_failure.h"
#include "vantrel/shared/audio_format.h"

namespace vantrel {

// The common interface of the package's streaming recognisers. Each implementation runs its
// operations one at a time; the partial callback is called from inside processBufferedAudio
// with the whole transcript so far.
class StreamingAsrManager {
 public:
  using PartialCallback = std::function<void(const std::string&)>;

  virtual ~StreamingAsrManager() = default;

  virtual std::string displayName() const = 0;
  // Loads the models from the default cache, downloading them first when missing.
  virtual ASRResultOf<void> prepareModels() = 0;
  // Converts to 16 kHz mono float when needed and buffers; runs no model.
  virtual ASRResultOf<void> appendAudio(const PcmBuffer& buffer) = 0;
  // Runs the models over every complete chunk now buffered.
  virtual ASRResultOf<void> processBufferedAudio() = 0;
  // Processes what is left and returns the stream's final transcript; models stay loaded.
  virtual ASRResultOf<std::string> finish() = 0;
  // Discards buffered audio, results and recurrent model state for a new stream.
  virtual ASRResultOf<void> reset() = 0;
  // reset, then releases the models and the vocabulary.
  virtual void cleanup() = 0;
  virtual void setPartialCallback(PartialCallback callback) = 0;
  virtual std::string currentTranscript() const = 0;
};

// Extra results that only some recognisers keep, each since the last finish or reset.
class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  // Start of every emitted token in ms, in emission order.
  virtual std::vector<std::int64_t> tokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  // Vocabulary text of every emitted token, word-start mark kept.
  virtual std::vector<std::string> rawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  // Stream time in ms of every confirmed end of utterance.
  virtual std::vector<std::int64_t> eouTimestampsMs() const = 0;
};

}  // namespace vantrel
