#pragma once

#include <array>
#include <string_view>

namespace vantrel {

// Audio framing shared by the recognisers.
struct ASRConstants {
  static constexpr int sampleRate = 16000;
  static constexpr double maxModelAudioSeconds = 15.0;
  // Longer input is processed in chunks.
  static constexpr int maxModelSamples = 240000;
  static constexpr double minimumAudioSeconds = 0.3;
  static constexpr int melHopLength = 160;
  static constexpr int encoderSubsampling = 8;
  static constexpr int samplesPerEncoderFrame = 1280;
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr std::string_view wordBoundaryMarker = "\xE2\x96\x81";  // U+2581
  // Tokens after which the decoder's cached prediction-network output is not carried on.
  static constexpr std::array<int, 3> boundaryTokenIds = {7883, 7952, 7948};

  // Ceiling division by samplesPerEncoderFrame.
  static constexpr int encoderFrames(int samples) {
    return (samples + samplesPerEncoderFrame - 1) / samplesPerEncoderFrame;
  }
  static constexpr int minimumSamples(int sampleRate) {
    return static_cast<int>(static_cast<double>(sampleRate) * minimumAudioSeconds);
  }
};

}  // namespace vantrel
