/*
 * Fetches, checks and runs the SenseVoice models to turn a whole clip into text. The model half
 * finds or downloads a folder, loads preprocessor, encoder and vocabulary, and rejects models
 * whose inputs or outputs do not fit. The manager half passes samples through `preprocess`,
 * `encode` and `decode`: waveform to features, features to CTC scores, scores to ids and then to
 * text without tags. A failing step returns its error and the later ones do not run. One recursive
 * mutex covers the steps, because the public methods call each other while holding it.
 */
#include "vantrel/asr/sensevoice/sense_voice_manager.h"

#include <system_error>

#include "platform/text/whitespace.h"
#include "vantrel/asr/context-biasing/ctc_beam_search.h"
#include "vantrel/asr/paraformer/paraformer_manager.h"
#include "vantrel/shared/app_logger.h"
#include "vantrel/shared/models/model_contract.h"
#include "vantrel/shared/models/model_names.h"

namespace vantrel {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

namespace {

const AppLogger& modelsLogger() {
  static const AppLogger instance("SenseVoiceModels");
  return instance;
}

const AppLogger& managerLogger() {
  static const AppLogger instance("SenseVoiceManager");
  return instance;
}

// Uses the overload that reports through an error code, so a path that cannot be examined counts
// as absent instead of throwing.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

}  // namespace

// The match is exact and case-sensitive, so "FP32" gives no value. Keep the words in step with
// `rawValue`, which is the inverse.
std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromRawValue(std::string_view rawValue) {
  if (rawValue == "fp16") return SenseVoiceEncoderPrecision::fp16;
  if (rawValue == "int8") return SenseVoiceEncoderPrecision::int8;
  if (rawValue == "fp32") return SenseVoiceEncoderPrecision::fp32;
  return std::nullopt;
}

// The result is more than a label: `download` passes it to the hub to select the encoder variant.
std::string rawValue(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return "int8";
    case SenseVoiceEncoderPrecision::fp32:
      return "fp32";
    case SenseVoiceEncoderPrecision::fp16:
      break;
  }
  return "fp16";
}

// Gives the name without an extension. `modelsExist` appends ".mlmodelc" itself, while `load`
// passes the bare name on.
std::string SenseVoiceModels::encoderName(SenseVoiceEncoderPrecision precision) {
  switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
      return ModelNames::SenseVoice::modelInt8;
    case SenseVoiceEncoderPrecision::fp32:
      return ModelNames::SenseVoice::modelFp32;
    case SenseVoiceEncoderPrecision::fp16:
      break;
  }
  return ModelNames::SenseVoice::model;
}

MLComputeUnits SenseVoiceModels::encoderComputeUnits(SenseVoiceEncoderPrecision precision) {
  return precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all : MLComputeUnits::cpuAndNeuralEngine;
}

// Looks only for the encoder of the requested precision, so a folder holding just the fp32 encoder
// does not count as present for int8. What the files contain is examined in `load`.
bool SenseVoiceModels::modelsExist(const fs::path& directory, SenseVoiceEncoderPrecision precision) {
  for (const std::string& file : {std::string(ModelNames::SenseVoice::preprocessorFile),
                                  encoderName(precision) + ".mlmodelc", std::string("vocab.json")}) {
    if (!present(directory / file)) return false;
  }
  return true;
}

SecondaryAsrResult<fs::path> SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                                         const ProgressHandler& progress,
                                                         const fs::path& cacheDirectory) {
  const fs::path folder = cacheDirectory / kFolderName;
  // A folder that already has the needed files is returned without contacting the hub or calling
  // `progress`.
  if (!force && modelsExist(folder, precision)) {
    modelsLogger().info("SenseVoice models already present at: " + folder.string());
    return folder;
  }
  modelsLogger().info("Downloading SenseVoice models from HuggingFace...");
  if (force) {
    auto replaced =
        secondary_asr::downloadReplacing(Repo::senseVoiceSmall, cacheDirectory, folder, rawValue(precision), progress);
    if (!replaced) return platform::fail(std::move(replaced).error());
  } else {
    auto fetched = ModelHub::downloadRepo(Repo::senseVoiceSmall, cacheDirectory, rawValue(precision), {}, progress);
    // The hub reports its own error type, which has to be wrapped here; `downloadReplacing` above
    // already returns the error type of this method.
    if (!fetched) return platform::fail(SecondaryAsrError{std::move(fetched).error()});
  }
  modelsLogger().info("Successfully downloaded SenseVoice models");
  return folder;
}

SecondaryAsrResult<SenseVoiceModels> SenseVoiceModels::load(const fs::path& directory,
                                                            SenseVoiceEncoderPrecision precision) {
  const std::string notFound = "SenseVoice model not found: ";
  MLModelConfiguration cpu;
  cpu.computeUnits = MLComputeUnits::cpuOnly;
  MLModelConfiguration encoderConfiguration;
  encoderConfiguration.computeUnits = encoderComputeUnits(precision);
  auto preprocessor = secondary_asr::loadModel(directory, ModelNames::SenseVoice::preprocessor, cpu, notFound);
  if (!preprocessor) return platform::fail(std::move(preprocessor).error());
  auto encoder = secondary_asr::loadModel(directory, encoderName(precision), encoderConfiguration, notFound);
  if (!encoder) return platform::fail(std::move(encoder).error());
  namespace C = ModelContract;
  const std::string encoderModel = encoderName(precision);
  // Checking names and shapes at load time makes a mismatched model fail here with a named
  // problem, not in the middle of a transcription. The waveform length is left open because clips
  // differ in length.
  std::optional<std::string> problem = C::firstProblem({
      C::arrayInputProblem(**preprocessor, ModelNames::SenseVoice::preprocessor, "waveform", {1, C::any}),
      C::outputProblem(**preprocessor, ModelNames::SenseVoice::preprocessor, "features"),
      C::arrayInputProblem(**encoder, encoderModel, "speech_lengths", {1}),
      C::arrayInputProblem(**encoder, encoderModel, "language", {1}),
      C::arrayInputProblem(**encoder, encoderModel, "textnorm", {1}),
      C::outputProblem(**encoder, encoderModel, "ctc_logits"),
  });
  // The "speech" input gets a check of its own because its frame count comes in buckets. It runs
  // only when nothing was wrong before, so the first problem found is the one reported.
  if (!problem) problem = secondary_asr::bucketedSpeechProblem(**encoder, encoderModel, SenseVoiceConfig::featureWidth);
  if (problem) return platform::fail(SecondaryAsrError{ASRError::processingFailed(*problem)});
  auto vocabulary = ParaformerModels::loadVocabulary(directory);
  if (!vocabulary) return platform::fail(std::move(vocabulary).error());
  SenseVoiceModels models{*preprocessor, *encoder, std::move(*vocabulary)};
  modelsLogger().info("Loaded SenseVoice (encoder: " + rawValue(precision) +
                      ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
  return models;
}

SecondaryAsrResult<SenseVoiceModels> SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                                       const ProgressHandler& progress,
                                                                       const fs::path& cacheDirectory) {
  auto folder = download(precision, false, progress, cacheDirectory);
  if (!folder) return platform::fail(std::move(folder).error());
  return load(*folder, precision);
}

// Expects scores shaped [batch, frames, ids] and reads batch 0 only. Fewer than three dimensions
// give an empty list.
std::vector<std::int64_t> senseVoiceCtcIds(const MLMultiArray& scores, std::int64_t validFrames) {
  const auto& shape = scores.shape();
  if (shape.size() < 3) return {};
  const std::int64_t f = shape[1];
  const std::int64_t v = shape[2];
  // A `validFrames` larger than the array is cut to the frames that exist; zero or less reads
  // none.
  const std::int64_t n = std::min(f, validFrames);
  // Direct indexing holds only for packed float32 data: with 10 ids, frame 2 and id 3 sit at 2 *
  // 10 + 3 = 23. Other layouts and types go through the slower `value` call.
  const bool raw = scores.dataType() == MLMultiArrayDataType::float32 && scores.isContiguous();
  const float* data = static_cast<const float*>(scores.dataPointer());
  std::vector<std::int64_t> ids;
  std::optional<std::int64_t> previous;
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t best = 0;
    float bestScore = 0;
    for (std::int64_t j = 0; j < v; ++j) {
      const float score = raw ? data[i * v + j] : float(scores.value({0, i, j}));
      // Id 0 seeds the maximum, so a frame whose scores are all negative still gets its true best
      // id. The strict comparison lets the lowest id win a tie.
      if (j == 0 || score > bestScore) {
        bestScore = score;
        best = j;
      }
    }
    // For best ids 5 5 0 5 7 7 this keeps 5, 5, 7. `previous` starts without a value and so equals
    // no id, which lets the first frame through.
    if (best != SenseVoiceConfig::blankId && best != previous) ids.push_back(best);
    // Must be updated on blanks as well: the 0 between two 5s is what makes the second 5 count as
    // new.
    previous = best;
  }
  return ids;
}

std::string stripSenseVoiceTags(const std::string& text) {
  // "<|" then anything but a bar, then "|>".
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, 2, "<|") == 0) {
      std::size_t end = at + 2;
      while (end < text.size() && text[end] != '|') ++end;
      // The first bar after the opening must be followed directly by ">", so "<|a|b|>" is no tag
      // and stays. "<||>" is an empty tag and goes.
      if (end + 1 < text.size() && text[end] == '|' && text[end + 1] == '>') {
        at = end + 2;
        continue;
      }
    }
    // Copies one character only when no tag starts here, so a tag further on is still found:
    // "<|<|en|>" becomes "<|".
    out += text[at++];
  }
  // Removing a leading tag exposes the space after it, hence the trim at the end.
  return std::string(platform::text::trimHorizontalWhitespace(out));
}

SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)), language_(language), textNorm_(textNorm) {}

SecondaryAsrResult<std::unique_ptr<SenseVoiceManager>> SenseVoiceManager::downloadAndCreate(
    SenseVoiceEncoderPrecision precision, const ProgressHandler& progress, const fs::path& cacheDirectory) {
  auto models = SenseVoiceModels::downloadAndLoad(precision, progress, cacheDirectory);
  if (!models) return platform::fail(std::move(models).error());
  return std::make_unique<SenseVoiceManager>(std::move(*models), SenseVoiceConfig::defaultLanguageId,
                                             SenseVoiceConfig::defaultTextNormId);
}

SecondaryAsrResult<std::string> SenseVoiceManager::transcribe(const fs::path& audioFile) {
  std::lock_guard lock(mutex_);
  const AudioConverter converter(AudioFormat::monoFloat(SenseVoiceConfig::sampleRate));
  auto samples = converter.resampleAudioFile(audioFile);
  if (!samples) return platform::fail(SecondaryAsrError{std::move(samples).error()});
  // Takes the mutex a second time on the same thread, which a plain mutex would not allow. The
  // call is virtual, so an override of the sample overload also serves files.
  return transcribe(*samples);
}

// The samples must already be mono at `SenseVoiceConfig::sampleRate`; only the file overload
// resamples. The lock is held across all three steps, so calls from two threads do not interleave.
SecondaryAsrResult<std::string> SenseVoiceManager::transcribe(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  auto features = preprocess(samples);
  if (!features) return platform::fail(std::move(features).error());
  auto encoded = encode(**features);
  if (!encoded) return platform::fail(std::move(encoded).error());
  return decode(*encoded->first, encoded->second);
}

SecondaryAsrResult<MLMultiArrayPtr> SenseVoiceManager::preprocess(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  // The scale takes samples from the range -1 to 1 up to 16-bit magnitude: 0.5 becomes 16384.
  auto waveform = secondary_asr::scaledWaveform(samples, SenseVoiceConfig::waveformScale);
  if (!waveform) return platform::fail(std::move(waveform).error());
  return secondary_asr::predictOne(*models_.preprocessor, {{"waveform", *waveform}}, "features",
                                   "SenseVoice preprocessor produced no `features`");
}

SecondaryAsrResult<std::pair<MLMultiArrayPtr, std::int64_t>> SenseVoiceManager::encode(const MLMultiArray& features) {
  std::lock_guard lock(mutex_);
  using namespace SenseVoiceConfig;
  const auto& shape = features.shape();
  std::int64_t frames = shape.size() >= 2 ? shape[1] : 0;
  // Anything past the limit is dropped, not split into further passes: of 2000 frames the last 200
  // are never transcribed.
  if (frames > maxFrames) {
    managerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \xE2\x86\x92 " +
                            std::to_string(maxFrames) + " frames");
    frames = maxFrames;
  }
  const std::int64_t bucket = secondary_asr::frameBucket(frames);
  auto speech = secondary_asr::paddedFeatures(features, frames, bucket, featureWidth);
  if (!speech) return platform::fail(std::move(speech).error());
  // Carries the real frame count, not the bucket size, so the padding is not declared as speech.
  auto lengths = secondary_asr::int32Scalar(frames);
  if (!lengths) return platform::fail(std::move(lengths).error());
  auto language = secondary_asr::int32Scalar(language_);
  if (!language) return platform::fail(std::move(language).error());
  auto textNorm = secondary_asr::int32Scalar(textNorm_);
  if (!textNorm) return platform::fail(std::move(textNorm).error());
  auto scores = secondary_asr::predictOne(
      *models_.encoder,
      {{"speech", *speech}, {"speech_lengths", *lengths}, {"language", *language}, {"textnorm", *textNorm}},
      "ctc_logits", "SenseVoice encoder produced no `ctc_logits`");
  if (!scores) return platform::fail(std::move(scores).error());
  // The scores start with the prompt frames, so these are added to the count: 300 feature frames
  // give 304 valid ones, and `decode` stops before the padding.
  return std::make_pair(*scores, frames + promptFrames);
}

// `validFrames` is the second value `encode` returned for these scores. Tags are ordinary
// vocabulary entries, so they can be stripped only once the ids have become text.
std::string SenseVoiceManager::decode(const MLMultiArray& scores, std::int64_t validFrames) {
  std::lock_guard lock(mutex_);
  const auto ids = senseVoiceCtcIds(scores, validFrames);
  return stripSenseVoiceTags(ctcTokensToText(ids, models_.vocabulary));
}

}  // namespace vantrel
