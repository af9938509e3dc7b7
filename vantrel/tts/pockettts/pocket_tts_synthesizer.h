#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/tts/pockettts/pocket_tts_constants.h"
#include "vantrel/tts/pockettts/pocket_tts_model_store.h"
#include "vantrel/tts/pockettts/pocket_tts_session.h"
#include "vantrel/tts/pockettts/pocket_tts_streaming_generator.h"

namespace vantrel::PocketTtsSynthesizer {

// Binds a model store to the synthesis calls made on this thread while the object lives.
class ModelStoreContext {
 public:
  explicit ModelStoreContext(std::shared_ptr<PocketTtsModelStore> store);
  ~ModelStoreContext();
  ModelStoreContext(const ModelStoreContext&) = delete;
  ModelStoreContext& operator=(const ModelStoreContext&) = delete;

  static std::shared_ptr<PocketTtsModelStore> current();

 private:
  std::shared_ptr<PocketTtsModelStore> previous_;
};

struct SynthesisOptions {
  // Absent: a fresh random seed for every call.
  std::optional<std::uint64_t> seed;
  float temperature = PocketTtsConstants::defaultTemperature;
  std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
  PocketTtsLanguage language = PocketTtsLanguage::english;
};

PocketTtsResult<std::unique_ptr<FrameStream>> synthesizeStreaming(std::string_view text, const PocketTtsVoiceData& voice,
                                                                  const SynthesisOptions& options);
PocketTtsResult<std::unique_ptr<FrameStream>> synthesizeStreaming(std::string_view text, const std::string& voice,
                                                                  const SynthesisOptions& options);
PocketTtsResult<SynthesisResult> synthesize(std::string_view text, const PocketTtsVoiceData& voice,
                                            const SynthesisOptions& options, bool applyPostFilter);
PocketTtsResult<SynthesisResult> synthesize(std::string_view text, const std::string& voice,
                                            const SynthesisOptions& options, bool applyPostFilter);

// A started session on the input/output models, the voice prefilled once into the cache
// that every chunk copies. With the stateful placement, as makeStateSession with 50 tokens.
PocketTtsResult<std::shared_ptr<PocketTtsSession>> makeSession(const PocketTtsVoiceData& voice,
                                                               std::optional<std::uint64_t> seed,
                                                               PocketTtsLanguage language, float temperature);
// A started session on the stateful model; the voice is prefilled on its first chunk.
PocketTtsResult<std::shared_ptr<PocketTtsSession>> makeStateSession(const PocketTtsVoiceData& voice,
                                                                    std::optional<std::uint64_t> seed,
                                                                    PocketTtsLanguage language,
                                                                    std::int64_t maxTokensPerChunk, float temperature);

// An 80 Hz first-order high-pass, then a -3 dB high shelf at 6 kHz, in place.
void postFilter(std::vector<float>& samples);

}  // namespace vantrel::PocketTtsSynthesizer
