#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/shared/app_logger.h"
#include "vantrel/tts/pockettts/pocket_tts_synthesizer.h"

namespace vantrel {

// What one synthesis asks of the manager.
struct PocketTtsSynthesisRequest {
  std::optional<std::string> voice;  // absent: the default voice
  bool applyPostFilter = false;
  std::int64_t maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
  float temperature = PocketTtsConstants::defaultTemperature;
};

// The public entry of the PocketTTS engine: one model store for a language, precision and
// placement, a default voice, and a gate that opens with a completed initialisation.
class PocketTtsManager {
 public:
  using Request = PocketTtsSynthesisRequest;

  PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                   std::optional<std::filesystem::path> directory = std::nullopt,
                   PocketTtsPrecision precision = PocketTtsPrecision::fp16,
                   PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu);

  bool isReady() const;
  PocketTtsResult<void> initialize();
  void cleanup();
  void setDefaultVoice(std::string voice);

  PocketTtsResult<std::vector<std::uint8_t>> synthesize(std::string_view text, const Request& request = {});
  PocketTtsResult<std::vector<std::uint8_t>> synthesizeWithVoiceData(std::string_view text,
                                                                     const PocketTtsVoiceData& voice,
                                                                     const Request& request = {});
  PocketTtsResult<PocketTtsSynthesizer::SynthesisResult> synthesizeDetailed(std::string_view text,
                                                                            const Request& request = {});
  PocketTtsResult<std::unique_ptr<PocketTtsSynthesizer::FrameStream>> synthesizeStreaming(std::string_view text,
                                                                                          const Request& request = {});
  PocketTtsResult<std::unique_ptr<PocketTtsSynthesizer::FrameStream>> synthesizeStreamingWithVoiceData(
      std::string_view text, const PocketTtsVoiceData& voice, const Request& request = {});
  // A started queued session in the voice of that name (absent: the default voice).
  PocketTtsResult<std::shared_ptr<PocketTtsSession>> makeSession(const std::optional<std::string>& voice = std::nullopt,
                                                                 std::optional<std::uint64_t> seed = std::nullopt,
                                                                 float temperature = PocketTtsConstants::defaultTemperature);
  PocketTtsResult<std::shared_ptr<PocketTtsSession>> makeSessionWithVoiceData(
      const PocketTtsVoiceData& voice, std::optional<std::uint64_t> seed = std::nullopt,
      float temperature = PocketTtsConstants::defaultTemperature);
  // As makeSessionWithVoiceData without the initialisation gate.
  PocketTtsResult<std::shared_ptr<PocketTtsSession>> startSession(
      const PocketTtsVoiceData& voice, std::optional<std::uint64_t> seed = std::nullopt,
      float temperature = PocketTtsConstants::defaultTemperature);
  // Synthesises in memory and replaces the file only when that succeeded, through a
  // temporary file beside it, so a failure leaves an existing file as it was.
  PocketTtsResult<void> synthesizeToFile(std::string_view text, const std::filesystem::path& output,
                                         const Request& request = {});

  bool isVoiceCloningAvailable() const;
  // Cloning needs no initialisation: the encoder is fetched and loaded on first use.
  PocketTtsResult<PocketTtsVoiceData> cloneVoiceFromFile(const std::filesystem::path& audioFile);
  PocketTtsResult<PocketTtsVoiceData> cloneVoiceFromSamples(const std::vector<float>& samples);
  PocketTtsResult<void> saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
  PocketTtsResult<PocketTtsVoiceData> cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                       const std::filesystem::path& voiceFile);
  PocketTtsResult<PocketTtsVoiceData> loadVoice(const std::filesystem::path& file);
  const std::shared_ptr<PocketTtsModelStore>& modelStore() const { return modelStore_; }

 private:
  PocketTtsResult<void> gate() const;
  std::string voiceFor(const Request& request) const;
  PocketTtsSynthesizer::SynthesisOptions options(const Request& request) const;

  AppLogger logger_{"PocketTtsManager"};
  std::shared_ptr<PocketTtsModelStore> modelStore_;
  mutable std::mutex mutex_;
  std::string defaultVoice_;
  bool isInitialized_ = false;
  const PocketTtsLanguage language_;
};

}  // namespace vantrel
