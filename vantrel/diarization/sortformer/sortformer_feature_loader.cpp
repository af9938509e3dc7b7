/*
 * Computes the log-mel features of the whole buffer once, in the constructor, then hands them out
 * chunk by chunk from a cursor that only moves forward. A second pass therefore needs a new
 * loader.
 */
#include "vantrel/diarization/sortformer/sortformer_feature_loader.h"

#include <algorithm>

#include "vantrel/shared/audio_mel_spectrogram.h"

namespace vantrel {

// Context and chunk sizes are multiplied by the subsampling factor, turning output frames into mel
// frames.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> samples)
    : lc_(config.chunkLeftContext * config.subsamplingFactor),
      rc_(config.chunkRightContext * config.subsamplingFactor),
      chunkLen_(config.chunkLen * config.subsamplingFactor),
      melFeatures_(config.melFeatures) {
  // The Sortformer front end, fixed whatever the configuration's audio fields say.
  AudioMelSpectrogram::Parameters parameters;
  parameters.sampleRate = 16000;
  parameters.nFFT = 512;
  parameters.hopLength = 160;
  parameters.winLength = 400;
  parameters.preemph = 0.97f;
  parameters.logFloor = 5.9604645e-8f;
  parameters.logFloorMode = AudioMelSpectrogram::LogFloorMode::additive;
  parameters.nMels = 128;
  parameters.padTo = 1;
  parameters.windowPeriodic = false;
  AudioMelSpectrogram mel(parameters);
  auto flat = mel.computeFlat(samples, AudioMelSpectrogram::PaddingMode::center, std::nullopt, 0.0f);
  featSeq_ = std::move(flat.values);
  featLength_ = flat.frames;
  featSeqLength_ = flat.paddedFrames;
  // The last core still needs its full right context: 1000 frames with a right context of 56 and
  // cores of 48 give (1000 - 56) / 48 = 19 chunks.
  numChunks_ = chunkLen_ > 0 ? std::max<std::int64_t>(0, (featLength_ - rc_) / chunkLen_) : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::nextChunk() {
  endFeat_ = std::min(featLength_, startFeat_ + chunkLen_);
  if (startFeat_ >= endFeat_) return std::nullopt;
  // Ends the sequence without moving the cursor, so later calls return nothing too.
  if (featLength_ < endFeat_ + rc_) return std::nullopt;
  // The first chunk has no left context, as nothing precedes frame 0.
  const std::int64_t left = std::min(startFeat_, lc_);
  Chunk chunk;
  const std::int64_t from = (startFeat_ - left) * melFeatures_;
  const std::int64_t to = std::min<std::int64_t>((endFeat_ + rc_) * melFeatures_, static_cast<std::int64_t>(featSeq_.size()));
  chunk.features.assign(featSeq_.begin() + from, featSeq_.begin() + to);
  chunk.length = std::max<std::int64_t>(
      0, std::min((endFeat_ + rc_) - (startFeat_ - left), featSeqLength_ - startFeat_ + left));
  chunk.leftOffset = left;
  chunk.rightOffset = rc_;
  startFeat_ = endFeat_;
  return chunk;
}

}  // namespace vantrel
