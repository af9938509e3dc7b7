#pragma once

#include <cstdint>

namespace platform::media {

enum class AudioCodec { alac, aac };

// How a writer encodes: ALAC keeps `bitDepth` bits (16 or 24), AAC uses `bitRate`.
struct AudioFileSettings {
  AudioCodec codec = AudioCodec::alac;
  double sampleRate = 48000;
  std::uint32_t channelCount = 1;
  int bitDepth = 24;
  int bitRate = 64000;
  // FFmpeg/WAVE-style channel mask for more than two channels; 0 picks the default layout.
  std::uint64_t channelLayoutMask = 0;
  // ALAC frames kept without prediction: the same samples, about 40 % more bytes, for a quarter
  // of the time to encode and to decode; for a copy read once soon after it is written.
  bool withoutPrediction = false;

  static AudioFileSettings alac(double sampleRate, std::uint32_t channelCount, int bitDepth = 24);
  static AudioFileSettings quickestAlac(double sampleRate, std::uint32_t channelCount, int bitDepth = 24);
  static AudioFileSettings aac(double sampleRate, std::uint32_t channelCount, int bitRate);
};

}  // namespace platform::media
