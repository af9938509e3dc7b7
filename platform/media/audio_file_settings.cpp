/*
 * Builds writer settings per codec: each factory starts from the defaults and sets only what its
 * codec uses, so bitRate stays 64000 for ALAC and bitDepth 24 for AAC. The channel mask stays 0; a
 * caller wanting another layout sets it on the result.
 */
#include "platform/media/audio_file_settings.h"

namespace platform::media {

AudioFileSettings AudioFileSettings::alac(double sampleRate, std::uint32_t channelCount, int bitDepth) {
  AudioFileSettings settings;
  settings.codec = AudioCodec::alac;
  settings.sampleRate = sampleRate;
  settings.channelCount = channelCount;
  settings.bitDepth = bitDepth;
  return settings;
}

AudioFileSettings AudioFileSettings::quickestAlac(double sampleRate, std::uint32_t channelCount, int bitDepth) {
  AudioFileSettings settings = alac(sampleRate, channelCount, bitDepth);
  settings.withoutPrediction = true;
  return settings;
}

AudioFileSettings AudioFileSettings::aac(double sampleRate, std::uint32_t channelCount, int bitRate) {
  AudioFileSettings settings;
  settings.codec = AudioCodec::aac;
  settings.sampleRate = sampleRate;
  settings.channelCount = channelCount;
  settings.bitRate = bitRate;
  return settings;
}

}  // namespace platform::media
