#include "vantrel/asr/whisper/whisper_config.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/json/json_reading.h"
#include "vantrel/asr/whisper/whisper_json.h"

namespace vantrel {

namespace {

using platform::json::Json;


// Reads an integer member into `target`; a missing member keeps the default unless `required`.
bool readInt(const Json& object, const char* key, int& target, bool required, std::string& problem) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    if (required) problem = std::string("lacks ") + key;
    return !required;
  }
  if (!found->is_number_integer()) {
    problem = std::string(key) + " is not an integer";
    return false;
  }
  target = found->get<int>();
  return true;
}

bool readIds(const Json& object, const char* key, std::vector<int>& target, std::string& problem) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if (!found->is_array()) {
    problem = std::string(key) + " is not a list";
    return false;
  }
  target.clear();
  for (const auto& id : *found) {
    if (!id.is_number_integer()) {
      problem = std::string(key) + " holds a value that is not a token id";
      return false;
    }
    target.push_back(id.get<int>());
  }
  return true;
}

}  // namespace

platform::Result<WhisperConfig, WhisperError> WhisperConfig::read(const std::filesystem::path& folder) {
  WhisperConfig config;
  std::string problem;
  auto fail = [&](const char* file) {
    return platform::fail(WhisperError::badFile((folder / file).string() + ": " + problem));
  };

  auto model = readWhisperJson(folder / "config.json");
  if (!model) return platform::fail(model.error());
  if (model->value("model_type", std::string()) != "whisper") {
    return platform::fail(WhisperError::unsupported((folder / "config.json").string() + " is not a Whisper model"));
  }
  if (!readInt(*model, "num_mel_bins", config.melBins, true, problem) ||
      !readInt(*model, "d_model", config.modelWidth, true, problem) ||
      !readInt(*model, "encoder_layers", config.encoderLayers, true, problem) ||
      !readInt(*model, "encoder_attention_heads", config.encoderHeads, true, problem) ||
      !readInt(*model, "encoder_ffn_dim", config.encoderFeedForward, true, problem) ||
      !readInt(*model, "decoder_layers", config.decoderLayers, true, problem) ||
      !readInt(*model, "decoder_attention_heads", config.decoderHeads, true, problem) ||
      !readInt(*model, "decoder_ffn_dim", config.decoderFeedForward, true, problem) ||
      !readInt(*model, "vocab_size", config.vocabularySize, true, problem) ||
      !readInt(*model, "max_source_positions", config.sourcePositions, true, problem) ||
      !readInt(*model, "max_target_positions", config.targetPositions, true, problem) ||
      !readInt(*model, "median_filter_width", config.medianFilterWidth, false, problem)) {
    return fail("config.json");
  }
  if (model->value("activation_function", std::string("gelu")) != "gelu" || model->value("scale_embedding", false)) {
    return platform::fail(WhisperError::unsupported((folder / "config.json").string() +
                                                    ": only GELU models without embedding scaling run here"));
  }
  const bool shapesFit = config.melBins > 0 && config.modelWidth > 0 && config.encoderHeads > 0 &&
                         config.decoderHeads > 0 && config.modelWidth % config.encoderHeads == 0 &&
                         config.modelWidth % config.decoderHeads == 0 && config.encoderLayers > 0 &&
                         config.decoderLayers > 0 && config.encoderFeedForward > 0 && config.decoderFeedForward > 0 &&
                         config.vocabularySize > 0 && config.sourcePositions > 0 && config.targetPositions > 0 &&
                         config.medianFilterWidth > 0 && config.medianFilterWidth % 2 == 1;
  if (!shapesFit) {
    problem = "the model's dimensions do not fit together";
    return fail("config.json");
  }

  auto generation = readWhisperJson(folder / "generation_config.json");
  if (!generation) return platform::fail(generation.error());
  config.maxLength = config.targetPositions;
  if (!readInt(*generation, "decoder_start_token_id", config.decoderStartToken, true, problem) ||
      !readInt(*generation, "eos_token_id", config.endOfText, true, problem) ||
      !readInt(*generation, "no_timestamps_token_id", config.noTimestampsToken, true, problem) ||
      !readInt(*generation, "max_length", config.maxLength, false, problem) ||
      !readInt(*generation, "max_initial_timestamp_index", config.maxInitialTimestampIndex, false, problem) ||
      !readIds(*generation, "suppress_tokens", config.suppressTokens, problem) ||
      !readIds(*generation, "begin_suppress_tokens", config.beginSuppressTokens, problem)) {
    return fail("generation_config.json");
  }
  auto tokenTable = [&](const char* key, std::map<std::string, int>& target, bool bracketed) {
    const auto found = generation->find(key);
    if (found == generation->end() || !found->is_object()) {
      problem = std::string("lacks ") + key;
      return false;
    }
    for (const auto& [name, id] : found->items()) {
      if (!id.is_number_integer()) {
        problem = std::string(key) + " holds a value that is not a token id";
        return false;
      }
      std::string plain = name;
      if (bracketed && plain.size() > 4 && plain.starts_with("<|") && plain.ends_with("|>")) {
        plain = plain.substr(2, plain.size() - 4);
      }
      target[plain] = id.get<int>();
    }
    return true;
  };
  if (!tokenTable("lang_to_id", config.languageTokens, true) || !tokenTable("task_to_id", config.taskTokens, false)) {
    return fail("generation_config.json");
  }
  if (const auto heads = generation->find("alignment_heads"); heads != generation->end() && heads->is_array()) {
    for (const auto& pair : *heads) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
        problem = "alignment_heads holds an entry that is not a (layer, head) pair";
        return fail("generation_config.json");
      }
      const int layer = pair[0].get<int>();
      const int head = pair[1].get<int>();
      if (layer < 0 || layer >= config.decoderLayers || head < 0 || head >= config.decoderHeads) {
        problem = "alignment_heads names a head the decoder does not have";
        return fail("generation_config.json");
      }
      config.alignmentHeads.emplace_back(layer, head);
    }
  }
  const auto vocabulary = config.vocabularySize;
  auto inVocabulary = [vocabulary](int id) { return id >= 0 && id < vocabulary; };
  bool idsFit = inVocabulary(config.decoderStartToken) && inVocabulary(config.endOfText) &&
                inVocabulary(config.noTimestampsToken) && config.noTimestampsToken > 0 &&
                config.timestampBegin() < vocabulary && config.maxLength > 0;
  for (int id : config.suppressTokens) idsFit = idsFit && inVocabulary(id);
  for (int id : config.beginSuppressTokens) idsFit = idsFit && inVocabulary(id);
  for (const auto& [name, id] : config.languageTokens) idsFit = idsFit && inVocabulary(id);
  for (const auto& [name, id] : config.taskTokens) idsFit = idsFit && inVocabulary(id);
  if (!idsFit || !config.taskTokens.contains("transcribe")) {
    problem = "names a token the vocabulary does not hold";
    return fail("generation_config.json");
  }

  auto features = readWhisperJson(folder / "preprocessor_config.json");
  if (!features) return platform::fail(features.error());
  int bins = config.melBins;
  if (!readInt(*features, "feature_size", bins, true, problem) ||
      !readInt(*features, "sampling_rate", config.sampleRate, true, problem) ||
      !readInt(*features, "n_fft", config.fftLength, true, problem) ||
      !readInt(*features, "hop_length", config.hopLength, true, problem) ||
      !readInt(*features, "chunk_length", config.chunkSeconds, true, problem)) {
    return fail("preprocessor_config.json");
  }
  if (bins != config.melBins || config.sampleRate != 16000 || config.fftLength <= 0 || config.hopLength <= 0 ||
      config.chunkSeconds <= 0 || config.windowFrames() != 2 * config.sourcePositions) {
    problem = "its features do not fit the model (mel bins, 16 kHz, 30 s windows of twice the encoder's positions)";
    return fail("preprocessor_config.json");
  }
  return config;
}

}  // namespace vantrel
