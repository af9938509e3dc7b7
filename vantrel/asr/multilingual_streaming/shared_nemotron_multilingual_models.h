#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/asr_failure.h"
#include "vantrel/asr/streaming/nemotron_multilingual.h"
#include "vantrel/shared/models/download_types.h"

namespace vantrel {

// One multilingual model folder loaded once for any number of recognisers: the models, the
// configuration and the tokenizer are shared, every stream's state is its recogniser's own.
struct SharedNemotronMultilingualModels {
  std::shared_ptr<const platform::ml::MLModel> encoder, decoder, joint, decoderJoint, decoderJointArgmax,
      decoderJointNoEncProj, jointNoEncProjBatched;
  bool encoderIsStateful = false;
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  platform::ml::MLModelConfiguration mlConfiguration;

  // Loads and validates the folder; without a configuration, CPU and Neural Engine.
  static ASRResultOf<SharedNemotronMultilingualModels> preload(
      const std::filesystem::path& folder, std::optional<platform::ml::MLModelConfiguration> configuration = {});
  // The compiled model, or the package compiled to a temporary place.
  static ASRResultOf<std::shared_ptr<const platform::ml::MLModel>> loadOrCompileModel(
      const std::filesystem::path& folder, const std::string& compiledName, const std::string& packageName,
      const platform::ml::MLModelConfiguration& configuration);

  // "latin" for languages beginning with en, es, fr, it, pt or de; "multilingual" otherwise.
  static std::string variantFamily(const std::string& language);
  // The variant folder for the language and chunk length in the model cache (or under
  // `baseDirectory`), fetched when missing; a cached tokenizer.json with a stray "<blank>" is
  // fetched again, and kept when that fails.
  static ASRResultOf<std::filesystem::path> downloadVariant(const std::string& language, std::int64_t chunkMs,
                                                            const std::optional<std::filesystem::path>& baseDirectory = {},
                                                            const ProgressHandler& progress = {});
  static ASRResultOf<SharedNemotronMultilingualModels> downloadAndPreload(
      const std::string& language, std::int64_t chunkMs, const std::optional<std::filesystem::path>& baseDirectory = {},
      std::optional<platform::ml::MLModelConfiguration> configuration = {}, const ProgressHandler& progress = {});
  // True when "<blank>" stands at an integer id other than the metadata's blank index; every
  // read or parse problem gives false.
  static bool tokenizerHasCorruptBlank(const std::filesystem::path& tokenizerPath,
                                       const std::filesystem::path& metadataPath);
  static bool isPackagePath(const std::string& hubPath);
};

}  // namespace vantrel
