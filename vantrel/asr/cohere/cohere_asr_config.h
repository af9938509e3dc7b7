#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Constants of the Cohere encoder-decoder recogniser.
namespace CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float maxAudioSeconds = 35.0f;
inline constexpr int maxAudioSamples = 560000;
inline constexpr float overlapSeconds = 5.0f;
inline constexpr float strideSeconds = maxAudioSeconds - overlapSeconds;
inline constexpr int vocabularySize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int encoderLayerCount = 48;
inline constexpr int decoderLayerCount = 8;
inline constexpr int decoderHeadCount = 8;
inline constexpr int decoderHeadDim = 128;
inline constexpr int maxDecoderPositions = 108;
inline constexpr int melBinCount = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int reservedId0 = 0;
inline constexpr int reservedId1 = 1;
inline constexpr int reservedId2 = 2;
inline constexpr int endOfTranscriptId = 3;
inline constexpr int promptSlot2Id = 4;
inline constexpr int promptSlot1Id = 7;
inline constexpr int promptSlot3Id = 16;
inline constexpr int promptSlot6Id = 5;
inline constexpr int promptSlot7Id = 9;
inline constexpr int promptSlot8Id = 11;
inline constexpr int promptSlot9Id = 13;
inline constexpr int promptStartId = 13764;
}  // namespace SpecialTokens

// The 14 languages of the decoder prompt; equal when their codes are.
class Language {
 public:
  enum class Case { english, french, german, spanish, italian, portuguese, dutch, polish, greek, arabic, japanese,
                    chinese, vietnamese, korean };

  constexpr Language(Case value) : case_(value) {}  // NOLINT: cases convert like enum cases
  // Exact, case-sensitive code ("en", "fr", …); nothing for any other text.
  static std::optional<Language> fromRawValue(std::string_view rawValue);
  static const std::vector<Language>& allCases();

  Case value() const { return case_; }
  std::string rawValue() const;
  std::string displayName() const;
  int tokenId() const;

  bool operator==(const Language& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

// The decoder prompt: [13764, 7, 4, 16, T, T, 5, 9, 11, 13] with T the language's token.
std::vector<std::int64_t> promptTokens(Language language);

}  // namespace CohereAsrConfig

}  // namespace vantrel
