/*
 * Turns a model folder's three JSON files into one checked WhisperConfig, or into a WhisperError
 * that names the file, the key and the reason. WhisperConfig::read runs one function per file over
 * the same config, and their order matters: token ids are checked against the vocabulary size,
 * alignment heads against the decoder's layers and heads, and the frame count against the
 * encoder's positions, all taken from config.json. The functions read through a Reader, which
 * keeps the error while they pass back a bool. The first failure ends the read, so a caller gets a
 * config that passed these checks or none.
 */
#include "vantrel/asr/whisper/whisper_config.h"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "vantrel/asr/whisper/whisper_json.h"

namespace vantrel {

namespace {

using platform::json::Json;
using Kind = WhisperError::Kind;

// The bounds of a value: past every set the makers publish, near enough that nothing made of them
// (a filter bank, a window's cache, the encoder's buffers) overflows or outgrows the computer. A
// window's buffers grow with the positions times the widths, which the weights only bound by
// their own size: the positions and the layers are held to a few times the makers' (1,500 and
// 448 positions, 32 layers), the feed-forward to sixteen times the width (they use four).
struct Bounds {
  // Both ends are allowed values.
  long long low, high;
};

// Reads one file's values, and says which value did not fit and why.
class Reader {
 public:
  // Members are initialised in the order of their declaration, so file_ is filled before path_ is
  // built from it. Declaring path_ first would make it read a string not yet constructed.
  Reader(const Json& object, std::string file, const std::filesystem::path& folder)
      : object_(object), file_(std::move(file)), path_((folder / file_).string()) {}

  // An integer member within `bounds` into `target`; a missing one keeps the default unless `required`.
  bool integer(const char* key, int& target, Bounds bounds, bool required = true) {
    const auto found = object_.find(key);
    // A JSON null counts as missing. For an optional key that is a success which leaves the target
    // untouched, so whatever the caller stored there beforehand stands as the default.
    if (found == object_.end() || found->is_null()) {
      if (required) fail(Kind::missingValue, key, "lacks " + std::string(key));
      return !required;
    }
    if (!found->is_number_integer()) return fail(Kind::wrongType, key, std::string(key) + " is not an integer");
    // An unsigned value of 2^63 or more would turn negative when read as a signed one, and the
    // error could then blame the wrong end. Values above 2^62 are read as the largest long long
    // instead, which the upper bound rejects.
    const long long value = found->is_number_unsigned() && found->get<unsigned long long>() > (1ull << 62)
                                ? std::numeric_limits<long long>::max()
                                : found->get<long long>();
    if (value < bounds.low || value > bounds.high) {
      const auto range = std::to_string(bounds.low) + " to " + std::to_string(bounds.high);
      error_ = WhisperError::of(Kind::outOfRange, file_, key,
                                path_ + ": " + key + " is " + found->dump() + ", outside " + range, found->dump(),
                                std::to_string(bounds.low) + "〜" + std::to_string(bounds.high));
      return false;
    }
    // The narrowing loses nothing: the bounds passed in this file all fit an int, and the value
    // has just been held to them.
    target = int(value);
    return true;
  }

  // A missing or null list leaves the target as it is, while a present one replaces it, even when
  // empty. Only the range of a non-negative int is checked here; readGeneration compares the ids
  // with the vocabulary afterwards. On a bad entry the target holds the ids before it, which does
  // no harm because the whole config is dropped.
  bool ids(const char* key, std::vector<int>& target) {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) return true;
    if (!found->is_array()) return fail(Kind::wrongType, key, std::string(key) + " is not a list");
    target.clear();
    for (const auto& id : *found) {
      if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() > std::numeric_limits<int>::max()) {
        return fail(Kind::wrongType, key, std::string(key) + " holds a value that is not a token id");
      }
      target.push_back(id.get<int>());
    }
    return true;
  }

  // Always returns false, so that a check can record its error and leave in one statement.
  bool fail(Kind kind, std::string subject, const std::string& why, std::string value = {}, std::string expected = {}) {
    error_ = WhisperError::of(kind, file_, std::move(subject), path_ + ": " + why, std::move(value), std::move(expected));
    return false;
  }

  const Json& object() const { return object_; }
  WhisperError error() const { return error_; }

 private:
  // A reference, not a copy: the parsed JSON must outlive the Reader.
  const Json& object_;
  std::string file_;
  std::string path_;
  WhisperError error_;
};

bool readModel(Reader& r, WhisperConfig& c) {
  const auto& model = r.object();
  if (model.value("model_type", std::string()) != "whisper") {
    return r.fail(Kind::notWhisper, "model_type", "is not a Whisper model");
  }
  // The chain runs left to right and stops at the first failure. d_model has to be read before the
  // two feed-forward widths, whose upper bound is worked out from it: a width of 384 allows up to
  // 6144.
  if (!r.integer("num_mel_bins", c.melBins, {1, 512}) || !r.integer("d_model", c.modelWidth, {1, 8192}) ||
      !r.integer("encoder_layers", c.encoderLayers, {1, 64}) ||
      !r.integer("encoder_attention_heads", c.encoderHeads, {1, 256}) ||
      !r.integer("encoder_ffn_dim", c.encoderFeedForward, {1, 16 * c.modelWidth}) ||
      !r.integer("decoder_layers", c.decoderLayers, {1, 64}) ||
      !r.integer("decoder_attention_heads", c.decoderHeads, {1, 256}) ||
      !r.integer("decoder_ffn_dim", c.decoderFeedForward, {1, 16 * c.modelWidth}) ||
      !r.integer("vocab_size", c.vocabularySize, {1, 1 << 20}) ||
      !r.integer("max_source_positions", c.sourcePositions, {1, 4096}) ||
      !r.integer("max_target_positions", c.targetPositions, {1, 1024}) ||
      !r.integer("median_filter_width", c.medianFilterWidth, {1, 1 << 16}, false)) {
    return false;
  }
  // A set that does not name its activation is taken to use GELU.
  if (model.value("activation_function", std::string("gelu")) != "gelu") {
    return r.fail(Kind::unsupportedModel, "activation_function", "only GELU models run here");
  }
  if (model.value("scale_embedding", false)) {
    return r.fail(Kind::unsupportedModel, "scale_embedding", "only models without embedding scaling run here");
  }
  // The heads share the width evenly, 384 over 6 heads being 64 columns each; a remainder would
  // leave columns to no head. The lower bound of 1 above keeps this from dividing by zero.
  if (c.modelWidth % c.encoderHeads != 0) {
    return r.fail(Kind::dimensionsMismatch, "encoder_attention_heads", "the encoder's heads do not divide d_model");
  }
  if (c.modelWidth % c.decoderHeads != 0) {
    return r.fail(Kind::dimensionsMismatch, "decoder_attention_heads", "the decoder's heads do not divide d_model");
  }
  // The median is the middle element of the window, at index width / 2, with as many values on
  // either side. A width of 7 has 3 on each side; an even width has no such middle.
  if (c.medianFilterWidth % 2 != 1) {
    return r.fail(Kind::dimensionsMismatch, "median_filter_width", "the median filter's width is even");
  }
  return true;
}

bool readGeneration(Reader& r, WhisperConfig& c) {
  const auto& generation = r.object();
  const int vocabulary = c.vocabularySize;
  // The default for a set without max_length; it replaces the struct's own, so that it follows the
  // model just read.
  c.maxLength = c.targetPositions;
  // Each id is later used as an index into a row of vocabulary-many scores, hence the upper
  // bounds. no_timestamps_token_id starts at 1 rather than 0 because noSpeechToken() is the id
  // just below it.
  if (!r.integer("decoder_start_token_id", c.decoderStartToken, {0, vocabulary - 1}) ||
      !r.integer("eos_token_id", c.endOfText, {0, vocabulary - 1}) ||
      // Every timestamp token follows it: <|0.00|> at least must be in the vocabulary.
      !r.integer("no_timestamps_token_id", c.noTimestampsToken, {1, vocabulary - 2}) ||
      !r.integer("max_length", c.maxLength, {1, 1024}, false) ||
      !r.integer("max_initial_timestamp_index", c.maxInitialTimestampIndex, {0, c.sourcePositions}, false) ||
      !r.ids("suppress_tokens", c.suppressTokens) || !r.ids("begin_suppress_tokens", c.beginSuppressTokens)) {
    return false;
  }
  // Reads a table of names to token ids. With `bracketed`, the marks around a name are cut off:
  // "<|ja|>" has 6 characters, so the 2 from index 2 are kept, giving "ja". A name without the
  // marks is kept as it stands, and of two names that come out equal the later one wins.
  auto tokenTable = [&](const char* key, std::map<std::string, int>& target, bool bracketed) {
    const auto found = generation.find(key);
    if (found == generation.end()) return r.fail(Kind::missingValue, key, std::string("lacks ") + key);
    if (!found->is_object()) return r.fail(Kind::wrongType, key, std::string(key) + " is not a table");
    for (const auto& [name, id] : found->items()) {
      if (!id.is_number_integer()) {
        return r.fail(Kind::wrongType, key, std::string(key) + " holds a value that is not a token id");
      }
      if (id.get<long long>() < 0 || id.get<long long>() >= vocabulary) {
        return r.fail(Kind::tokenOutsideVocabulary, key, std::string(key) + " names a token the vocabulary does not hold",
                      id.dump());
      }
      std::string plain = name;
      if (bracketed && plain.size() > 4 && plain.starts_with("<|") && plain.ends_with("|>")) {
        plain = plain.substr(2, plain.size() - 4);
      }
      target[plain] = id.get<int>();
    }
    return true;
  };
  if (!tokenTable("lang_to_id", c.languageTokens, true) || !tokenTable("task_to_id", c.taskTokens, false)) return false;
  // decodeDraws looks this entry up with at(), which throws when it is absent.
  if (!c.taskTokens.contains("transcribe")) {
    return r.fail(Kind::missingValue, "task_to_id", "task_to_id lacks transcribe");
  }
  // applyWhisperRules writes to scores[id] for these ids without a check of its own, so an id past
  // the vocabulary must be stopped here.
  for (const auto* list : {&c.suppressTokens, &c.beginSuppressTokens}) {
    for (int id : *list) {
      if (id >= vocabulary) {
        return r.fail(Kind::tokenOutsideVocabulary, list == &c.suppressTokens ? "suppress_tokens" : "begin_suppress_tokens",
                      "names a token the vocabulary does not hold", std::to_string(id));
      }
    }
  }
  // Optional: without it the list stays empty, and alignTokenTimes then gives zero for each
  // token's time.
  if (const auto heads = generation.find("alignment_heads"); heads != generation.end() && !heads->is_null()) {
    if (!heads->is_array()) return r.fail(Kind::wrongType, "alignment_heads", "alignment_heads is not a list");
    for (const auto& pair : *heads) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
        return r.fail(Kind::wrongType, "alignment_heads", "alignment_heads holds an entry that is not a (layer, head) pair");
      }
      const auto layer = pair[0].get<long long>();
      const auto head = pair[1].get<long long>();
      if (layer < 0 || layer >= c.decoderLayers || head < 0 || head >= c.decoderHeads) {
        return r.fail(Kind::unknownHead, "alignment_heads", "alignment_heads names a head the decoder does not have",
                      pair.dump());
      }
      c.alignmentHeads.emplace_back(int(layer), int(head));
    }
  }
  return true;
}

bool readFeatures(Reader& r, WhisperConfig& c) {
  // Read into a local, so that the model's own count is still there to compare with.
  int bins = c.melBins;
  // A window of at most a quarter second at 16 kHz; the makers' is 25 ms.
  if (!r.integer("feature_size", bins, {1, 512}) || !r.integer("sampling_rate", c.sampleRate, {1, 192000}) ||
      !r.integer("n_fft", c.fftLength, {2, 4096}) || !r.integer("hop_length", c.hopLength, {1, 4096}) ||
      !r.integer("chunk_length", c.chunkSeconds, {1, 3600})) {
    return false;
  }
  if (bins != c.melBins) {
    return r.fail(Kind::featuresMismatch, "feature_size", "feature_size is not the model's num_mel_bins",
                  std::to_string(bins), std::to_string(c.melBins));
  }
  if (c.sampleRate != 16000) {
    return r.fail(Kind::featuresMismatch, "sampling_rate", "the features are not of 16 kHz audio",
                  std::to_string(c.sampleRate), "16000");
  }
  // A real transform of n samples yields n / 2 + 1 frequencies: 400 samples give 201, enough for
  // 80 or 128 mel bins.
  if (c.melBins > c.fftLength / 2 + 1) {
    return r.fail(Kind::featuresMismatch, "n_fft", "n_fft gives fewer frequencies than the model's mel bins",
                  std::to_string(c.fftLength));
  }
  // A longer hop would leave samples between two neighbouring windows that neither of them covers.
  if (c.hopLength > c.fftLength) {
    return r.fail(Kind::featuresMismatch, "hop_length", "hop_length is longer than n_fft", std::to_string(c.hopLength));
  }
  // The encoder has one position for two frames. With the defaults, 30 s × 16000 / 160 is 3000
  // frames, twice 1500 positions. The expected value in the error turns this round: 2 × 1500 × 160
  // / 16000 = 30 seconds.
  if (c.windowFrames() != 2 * c.sourcePositions) {
    // The value named is the file's own, not the frames worked out from it.
    return r.fail(Kind::featuresMismatch, "chunk_length",
                  "chunk_length gives " + std::to_string(c.windowFrames()) +
                      " frames a window, not twice the encoder's positions (max_source_positions)",
                  std::to_string(c.chunkSeconds),
                  std::to_string(std::int64_t(2) * c.sourcePositions * c.hopLength / c.sampleRate));
  }
  return true;
}

}  // namespace

platform::Result<WhisperConfig, WhisperError> WhisperConfig::read(const std::filesystem::path& folder) {
  WhisperConfig config;
  struct Part {
    const char* file;
    bool (*read)(Reader&, WhisperConfig&);
  };
  // The order is a requirement: the second and third functions check their values against fields
  // that readModel has filled.
  for (const Part& part : {Part{"config.json", readModel}, Part{"generation_config.json", readGeneration},
                           Part{"preprocessor_config.json", readFeatures}}) {
    auto json = readWhisperJson(folder / part.file);
    if (!json) return platform::fail(json.error());
    // The Reader refers to this round's JSON, and its error is copied out before both go.
    Reader reader(*json, part.file, folder);
    if (!part.read(reader, config)) return platform::fail(reader.error());
  }
  return config;
}

}  // namespace vantrel
