/*
 * Reads and writes the JSON behind the configuration and the voice styles, maps enum values to the
 * names used in files, and words the errors. Both decoders parse without exceptions and report the
 * first problem as text through an optional pointer. Supertonic3VoiceStyle::load builds on that:
 * it reads a file, decodes it, checks the declared dimensions and flattens the nested numbers into
 * the row-major vectors that synthesis feeds to the models. Errors are plain values with
 * general-purpose slots that gain meaning from their kind when errorDescription formats them.
 */
#include "vantrel/tts/supertonic3/supertonic3_types.h"

#include <nlohmann/json.hpp>

#include "platform/fs/atomic_file.h"
#include "platform/text/case_mapping.h"

namespace vantrel {

using platform::fail;
using Json = nlohmann::json;

namespace {

// A number written as 2.0 is a float to the JSON library and is refused here. On failure out keeps
// its former value.
bool readInteger(const Json& object, const char* key, std::int64_t& out) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return false;
  out = found->get<std::int64_t>();
  return true;
}

// Checks presence, then the types of the three values, then each element, so the message names the
// first problem met. Rows are appended to out, which must therefore start empty; after a failure
// it may hold part of the data.
bool readComponent(const Json& object, const char* key, Supertonic3VoiceStyleData::Component& out, std::string& error) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_object()) {
    error = std::string("key '") + key + "' not found";
    return false;
  }
  const Json& component = *found;
  auto data = component.find("data");
  auto dims = component.find("dims");
  auto type = component.find("type");
  if (data == component.end() || dims == component.end() || type == component.end()) {
    error = std::string("'") + key + "' lacks one of data, dims, type";
    return false;
  }
  if (!data->is_array() || !dims->is_array() || !type->is_string()) {
    error = std::string("'") + key + "' has a value of the wrong type";
    return false;
  }
  for (const auto& outer : *data) {
    // The comma expression stores the message and then returns false; the later checks in this
    // function use the same form.
    if (!outer.is_array()) return error = std::string("'") + key + ".data' is not nested three deep", false;
    auto& rows = out.data.emplace_back();
    for (const auto& row : outer) {
      if (!row.is_array()) return error = std::string("'") + key + ".data' is not nested three deep", false;
      auto& values = rows.emplace_back();
      values.reserve(row.size());
      for (const auto& value : row) {
        // Integers pass as well and are converted to float, so 1 and 1.0 read the same.
        if (!value.is_number()) return error = std::string("'") + key + ".data' holds a non-number", false;
        values.push_back(value.get<float>());
      }
    }
  }
  // The declared dimensions are stored as read and not compared with the nesting of data.
  for (const auto& dim : *dims) {
    if (!dim.is_number_integer()) return error = std::string("'") + key + ".dims' holds a non-integer", false;
    out.dims.push_back(dim.get<std::int64_t>());
  }
  out.type = type->get<std::string>();
  return true;
}

Json componentJson(const Supertonic3VoiceStyleData::Component& component) {
  return {{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

// Joins the rows in reading order: {{{1, 2}, {3, 4}}} becomes 1, 2, 3, 4. The product of the
// dimensions only sizes the reservation, with a negative one treated as 0; the number of values
// returned comes from the data itself.
std::vector<float> flatten(const Supertonic3VoiceStyleData::Component& component) {
  std::int64_t product = 1;
  for (auto dim : component.dims) product *= dim;
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(std::max<std::int64_t>(product, 0)));
  for (const auto& outer : component.data) {
    for (const auto& row : outer) values.insert(values.end(), row.begin(), row.end());
  }
  return values;
}

}  // namespace

// All four integers must be present, with no fallback for a missing one, and keys not named here
// are ignored. Values are not range-checked at this point; sampleNoisyLatent refuses sizes that
// are not positive. The error pointer may be null and is written only on failure.
std::optional<Supertonic3Config> Supertonic3Config::decode(std::string_view json, std::string* error) {
  auto parsed = Json::parse(json, nullptr, false);
  auto failed = [&](const std::string& why) -> std::optional<Supertonic3Config> {
    if (error) *error = why;
    return std::nullopt;
  };
  // With exceptions switched off in the parse call, malformed text comes back as a discarded
  // value, which has to be tested before anything is looked up in it.
  if (parsed.is_discarded()) return failed("The data isn't valid JSON.");
  if (!parsed.is_object()) return failed("tts.json does not hold an object");
  auto ae = parsed.find("ae");
  auto ttl = parsed.find("ttl");
  if (ae == parsed.end() || !ae->is_object()) return failed("key 'ae' not found");
  if (ttl == parsed.end() || !ttl->is_object()) return failed("key 'ttl' not found");
  Supertonic3Config config;
  if (!readInteger(*ae, "sample_rate", config.ae.sampleRate)) return failed("ae.sample_rate is missing or not an integer");
  if (!readInteger(*ae, "base_chunk_size", config.ae.baseChunkSize)) {
    return failed("ae.base_chunk_size is missing or not an integer");
  }
  if (!readInteger(*ttl, "chunk_compress_factor", config.ttl.chunkCompressFactor)) {
    return failed("ttl.chunk_compress_factor is missing or not an integer");
  }
  if (!readInteger(*ttl, "latent_dim", config.ttl.latentDim)) return failed("ttl.latent_dim is missing or not an integer");
  return config;
}

// The JSON library turns a braced list into an object when every element is a pair that starts
// with a string, which is what gives the nested objects here. decode accepts the result.
std::string Supertonic3Config::encode() const {
  return Json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
              {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}}
      .dump();
}

namespace Supertonic3Quantizations {
std::string rawValue(Supertonic3Quantization quantization) {
  switch (quantization) {
    case Supertonic3Quantization::int8: return "int8";
    case Supertonic3Quantization::int6: return "int6";
    case Supertonic3Quantization::int4: return "int4";
  }
  // Reached only when the value matches none of the enumerators above, for instance after a cast
  // from an integer.
  return "int8";
}
// The comparison is exact and case-sensitive: "int8" matches and "INT8" does not. Going through
// rawValue keeps the two directions in agreement.
std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw) {
  for (auto quantization : allCases) {
    if (rawValue(quantization) == raw) return quantization;
  }
  return std::nullopt;
}
}  // namespace Supertonic3Quantizations

// Joins the kind and the quantization, as in "dyn-int8" or "ane-int4". fp16Dynamic has no tag, and
// its quantization is ignored.
std::optional<std::string> Supertonic3VectorEstimator::variantTag() const {
  switch (kind) {
    case Kind::dynamic: return "dyn-" + Supertonic3Quantizations::rawValue(quantization);
    case Kind::aneBucketed: return "ane-" + Supertonic3Quantizations::rawValue(quantization);
    case Kind::fp16Dynamic: return std::nullopt;
  }
  return std::nullopt;
}

namespace Supertonic3Voices {
// The enumerator's number is the index into the table, so the names must stay in the order of the
// enum, and a new voice needs an entry at the matching position.
std::string rawValue(Supertonic3Voice voice) {
  static const char* const names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
  return names[static_cast<int>(voice)];
}
std::optional<Supertonic3Voice> fromRawValue(std::string_view raw) {
  for (auto voice : allCases) {
    if (rawValue(voice) == raw) return voice;
  }
  return std::nullopt;
}
// Uppercases first, so "f1" finds the same voice as "F1"; fromRawValue alone would reject it.
std::optional<Supertonic3Voice> fromName(std::string_view name) {
  return fromRawValue(platform::text::CaseMapping::uppercased(name));
}
// The path is relative to the model folder, such as "voice_styles/M2.json", and ensureVoice uses
// it both to look for the file and to request it.
std::string voiceFilePath(Supertonic3Voice voice) { return "voice_styles/" + rawValue(voice) + ".json"; }
}  // namespace Supertonic3Voices

namespace Supertonic3Constants {
// Built on first use and kept until the program ends, so the returned reference stays valid for
// callers. The order is the one shown in the unsupported-language message.
const std::vector<std::string>& supportedLanguages() {
  static const std::vector<std::string> codes = {"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et",
                                                 "fi", "fr", "hi", "hr", "hu", "id", "it", "lt", "lv", "nl", "pl",
                                                 "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
  return codes;
}
// The transparent comparator std::less<> allows lookup by string_view without building a string.
const std::set<std::string, std::less<>>& shortChunkLanguages() {
  static const std::set<std::string, std::less<>> codes = {"ko", "ja"};
  return codes;
}
}  // namespace Supertonic3Constants

// Formats {1, 2, 3} as "[1, 2, 3]" and an empty list as "[]".
std::string supertonic3ListText(const std::vector<std::int64_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

// The meaning of a, b and c depends on the kind. For corruptedModel, a and b are the two parts of
// the message, while invalidTensorShape reads a as the stage, b as expected and c as got. A change
// of order in a factory must be matched in errorDescription.
Supertonic3Error Supertonic3Error::make(Case kind, std::string a, std::string b, std::string c) {
  Supertonic3Error error;
  error.kind = kind;
  error.a = std::move(a);
  error.b = std::move(b);
  error.c = std::move(c);
  return error;
}

// The two shapes are kept as lists and turned into text only when the description is asked for.
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
  auto error = make(Case::voiceStyleShapeMismatch, std::move(component));
  error.expected = std::move(expected);
  error.got = std::move(got);
  return error;
}

// Uses the numeric slots: n holds the actual count and m the limit.
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
  auto error = make(Case::textTooLong);
  error.n = charCount;
  error.m = maxLength;
  return error;
}

std::string Supertonic3Error::errorDescription() const {
  switch (kind) {
    case Case::modelFileNotFound: return "Supertonic3 model file not found: " + a;
    case Case::corruptedModel: return "Supertonic3 model appears corrupted: " + a + " (" + b + ")";
    case Case::downloadFailed: return "Supertonic3 download failed: " + a;
    case Case::unsupportedLanguage: {
      std::string list;
      for (const auto& code : Supertonic3Constants::supportedLanguages()) list += (list.empty() ? "" : ", ") + code;
      return "Supertonic3 unsupported language '" + a + "'. Available: " + list;
    }
    case Case::voiceStyleLoadFailed: return "Supertonic3 voice style load failed at " + a + ": " + b;
    case Case::voiceStyleShapeMismatch:
      return "Supertonic3 voice style " + a + " shape mismatch: expected " + supertonic3ListText(expected) + ", got " +
             supertonic3ListText(got);
    case Case::unicodeIndexerLoadFailed: return "Supertonic3 unicode_indexer.json load failed: " + a;
    case Case::configLoadFailed: return "Supertonic3 tts.json load failed: " + a;
    case Case::textTooLong:
      return "Supertonic3 input chunk has " + std::to_string(n) + " chars; max chunk length is " + std::to_string(m) + ".";
    case Case::inferenceFailed: return "Supertonic3 " + a + " inference failed: " + b;
    case Case::invalidTensorShape: return "Supertonic3 " + a + " tensor shape mismatch: expected " + b + ", got " + c;
    case Case::notInitialized: return "Supertonic3 manager has not been initialized. Call initialize() first.";
    case Case::emptyText: return "Supertonic3 received empty text after normalization.";
  }
  return {};
}

// Each error type offers its text under a different name, so the branch is picked at compile time
// and only the matching one is compiled. A type added to the variant must have a description data
// member to fit the last branch, or it needs a branch of its own.
std::string Supertonic3Failure::localizedDescription() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Supertonic3Error>) {
          return e.errorDescription();
        } else if constexpr (std::is_same_v<E, platform::fs::FsError>) {
          return e.description();
        } else {
          return e.description;
        }
      },
      error);
}

std::optional<Supertonic3VoiceStyleData> Supertonic3VoiceStyleData::decode(std::string_view json, std::string* error) {
  std::string why;
  auto parsed = Json::parse(json, nullptr, false);
  if (parsed.is_discarded()) why = "The data isn't valid JSON.";
  else if (!parsed.is_object()) why = "the file does not hold an object";
  Supertonic3VoiceStyleData data;
  // Components are read only if the outer checks left no message. The && stops after a failed
  // style_ttl, so a later problem in style_dp cannot overwrite its message.
  if (why.empty() && readComponent(parsed, "style_ttl", data.styleTtl, why) &&
      readComponent(parsed, "style_dp", data.styleDp, why)) {
    return data;
  }
  if (error) *error = why;
  return std::nullopt;
}

std::string Supertonic3VoiceStyleData::encode() const {
  return Json{{"style_ttl", componentJson(styleTtl)}, {"style_dp", componentJson(styleDp)}}.dump();
}

// Read and decode failures both become voiceStyleLoadFailed with the file's path, the latter
// marked "decode: ". Wrong dimensions get their own error, which shows the expected and the actual
// shape.
Supertonic3Result<Supertonic3VoiceStyle> Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
  auto bytes = platform::fs::AtomicFile::read(file);
  if (!bytes) return fail(Supertonic3Error::voiceStyleLoadFailed(file.string(), bytes.error().description()));
  std::string why;
  auto data = Supertonic3VoiceStyleData::decode(*bytes, &why);
  if (!data) return fail(Supertonic3Error::voiceStyleLoadFailed(file.string(), "decode: " + why));
  namespace C = Supertonic3Constants;
  const std::vector<std::int64_t> ttl = {1, C::styleTtlLength, C::styleTtlDim};
  const std::vector<std::int64_t> dp = {1, C::styleDpLength, C::styleDpDim};
  // The match is exact, including the leading 1, so a file holding a batch of several styles is
  // refused.
  if (data->styleTtl.dims != ttl) return fail(Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttl, data->styleTtl.dims));
  if (data->styleDp.dims != dp) return fail(Supertonic3Error::voiceStyleShapeMismatch("style_dp", dp, data->styleDp.dims));
  Supertonic3VoiceStyle style;
  // The name comes from the file, not its contents: "F1.json" gives "F1".
  style.name = file.stem().string();
  style.ttlValues = flatten(data->styleTtl);
  style.ttlDims = data->styleTtl.dims;
  style.dpValues = flatten(data->styleDp);
  style.dpDims = data->styleDp.dims;
  return style;
}

}  // namespace vantrel
