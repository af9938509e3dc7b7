/*
 * Maps a streaming model variant to what is needed to run it: its engine family, chunk size or
 * window geometry, model repository and a new recogniser object. The three lookups eouChunkSize,
 * nemotronChunkSize and unifiedConfig each answer for their own variants and return nothing for
 * the rest, and the other functions pick a branch by trying them in turn. The offline variant
 * matches none of the three, so it lands in the final fallback of each function.
 */
#include "vantrel/asr/streaming/streaming_eou_asr_manager.h"
#include "vantrel/asr/streaming/streaming_model_variant.h"
#include "vantrel/asr/streaming/streaming_nemotron_asr_manager.h"
#include "vantrel/asr/streaming/streaming_unified_asr_manager.h"
#include "vantrel/asr/streaming/unified_asr_manager.h"

namespace vantrel {

using V = StreamingModelVariant;

const char* rawValue(StreamingEngineFamily family) {
  switch (family) {
    case StreamingEngineFamily::parakeetEou: return "parakeet-eou";
    case StreamingEngineFamily::nemotron: return "nemotron";
    case StreamingEngineFamily::parakeetUnified: return "parakeet-unified";
  }
  return "";
}

std::optional<StreamingEngineFamily> streamingEngineFamily(std::string_view raw) {
  for (auto family : {StreamingEngineFamily::parakeetEou, StreamingEngineFamily::nemotron,
                      StreamingEngineFamily::parakeetUnified}) {
    // Compares characters, not pointers, because one side is a string_view. A new family has to be
    // added to this list as well as to rawValue, or its name will not parse back.
    if (raw == rawValue(family)) return family;
  }
  return std::nullopt;
}

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
  switch (variant) {
    case V::parakeetEou160ms: return StreamingChunkSize::ms160;
    case V::parakeetEou320ms: return StreamingChunkSize::ms320;
    case V::parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
  }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
  switch (variant) {
    case V::nemotron2240ms: return NemotronChunkSize::ms2240;
    case V::nemotron1120ms: return NemotronChunkSize::ms1120;
    case V::nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
  }
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
  switch (variant) {
    // In these four cases the two arguments add up to the name's milliseconds divided by 80: 13 +
    // 13 = 26 and 26 * 80 = 2080, or 7 + 1 = 8 and 8 * 80 = 640.
    case V::parakeetUnified2080ms: return UnifiedConfig::streaming(13, 13);
    case V::parakeetUnified1120ms: return UnifiedConfig::streaming(7, 7);
    case V::parakeetUnified320ms: return UnifiedConfig::streaming(2, 2);
    case V::parakeetUnified640ms: return UnifiedConfig::streaming(7, 1);
    default: return std::nullopt;
  }
}

StreamingEngineFamily engineFamily(StreamingModelVariant variant) {
  if (eouChunkSize(variant)) return StreamingEngineFamily::parakeetEou;
  if (nemotronChunkSize(variant)) return StreamingEngineFamily::nemotron;
  // Reached by the four streaming unified variants and by the offline one.
  return StreamingEngineFamily::parakeetUnified;
}

Repo repo(StreamingModelVariant variant) {
  if (auto size = eouChunkSize(variant)) {
    switch (*size) {
      case StreamingChunkSize::ms160: return Repo::parakeetEou160;
      case StreamingChunkSize::ms320: return Repo::parakeetEou320;
      case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
  }
  // Picks the overload for NemotronChunkSize, so this is not recursion.
  if (auto size = nemotronChunkSize(variant)) return repo(*size);
  return Repo::parakeetUnified;
}

std::shared_ptr<StreamingAsrManager> makeManager(StreamingModelVariant variant,
                                                 const std::optional<platform::ml::MLModelConfiguration>& configuration) {
  // The managers receive a filled-in configuration even when the caller gave none, so a manager's
  // own fallback configuration does not apply here.
  const platform::ml::MLModelConfiguration chosen = configuration.value_or(platform::ml::MLModelConfiguration{});
  if (auto size = eouChunkSize(variant)) return std::make_shared<StreamingEouAsrManager>(chosen, *size, 1280, false);
  if (auto size = nemotronChunkSize(variant)) return std::make_shared<StreamingNemotronAsrManager>(chosen, *size);
  if (auto geometry = unifiedConfig(variant)) {
    return std::make_shared<StreamingUnifiedAsrManager>(chosen, *geometry, UnifiedEncoderPrecision::int8);
  }
  // The offline variant has no entry in unifiedConfig, so its geometry is given here.
  return std::make_shared<UnifiedAsrManager>(chosen, UnifiedConfig::streaming(13, 13), UnifiedEncoderPrecision::int8);
}

}  // namespace vantrel
