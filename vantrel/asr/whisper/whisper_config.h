#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/result.h"
#include "vantrel/asr/whisper/whisper_error.h"

namespace vantrel {

// What a Whisper set's config.json, generation_config.json and preprocessor_config.json say
// about the model, its decode and its features.
struct WhisperConfig {
  // config.json
  int melBins = 80;
  int modelWidth = 384;
  int encoderLayers = 4;
  int encoderHeads = 6;
  int encoderFeedForward = 1536;
  int decoderLayers = 4;
  int decoderHeads = 6;
  int decoderFeedForward = 1536;
  int vocabularySize = 51865;
  int sourcePositions = 1500;
  int targetPositions = 448;

  // generation_config.json
  int decoderStartToken = 50258;
  int endOfText = 50257;
  int noTimestampsToken = 50363;
  int maxLength = 448;
  int maxInitialTimestampIndex = 50;
  std::vector<int> suppressTokens;
  std::vector<int> beginSuppressTokens;
  std::map<std::string, int> languageTokens;  // "ja" -> the id of <|ja|>
  std::map<std::string, int> taskTokens;      // "transcribe" -> its id
  // (decoder layer, head) pairs whose cross-attention follows the audio.
  std::vector<std::pair<int, int>> alignmentHeads;
  int medianFilterWidth = 7;

  // preprocessor_config.json
  int sampleRate = 16000;
  int fftLength = 400;
  int hopLength = 160;
  int chunkSeconds = 30;

  // The first timestamp token, <|0.00|>; each next one is 20 ms later.
  int timestampBegin() const { return noTimestampsToken + 1; }
  // <|nospeech|> (<|nocaptions|> in the first multilingual sets): its probability at the start of
  // transcript position says how likely the window holds no speech.
  int noSpeechToken() const { return noTimestampsToken - 1; }
  int windowSamples() const { return chunkSeconds * sampleRate; }
  int windowFrames() const { return windowSamples() / hopLength; }
  double secondsPerTimestamp() const { return 0.02; }

  static platform::Result<WhisperConfig, WhisperError> read(const std::filesystem::path& folder);
};

}  // namespace vantrel
