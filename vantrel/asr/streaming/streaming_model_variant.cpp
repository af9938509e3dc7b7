/*
 * Gives each streaming model variant two strings, a stable identifier and a label for people, and
 * turns an identifier back into its variant. Parsing has no table of its own: it runs rawValue
 * over allStreamingModelVariants and compares, so the two directions cannot drift apart.
 */
#include "vantrel/asr/streaming/streaming_model_variant.h"

namespace vantrel {

// Changing a string here also changes what streamingModelVariant accepts, so identifiers stored
// under the old spelling would no longer parse.
const char* rawValue(StreamingModelVariant variant) {
  switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "parakeet-eou-160ms";
    case StreamingModelVariant::parakeetEou320ms: return "parakeet-eou-320ms";
    case StreamingModelVariant::parakeetEou1280ms: return "parakeet-eou-1280ms";
    case StreamingModelVariant::nemotron2240ms: return "nemotron-2240ms";
    case StreamingModelVariant::nemotron1120ms: return "nemotron-1120ms";
    case StreamingModelVariant::nemotron560ms: return "nemotron-560ms";
    case StreamingModelVariant::parakeetUnified2080ms: return "parakeet-unified-2080ms";
    case StreamingModelVariant::parakeetUnified1120ms: return "parakeet-unified-1120ms";
    case StreamingModelVariant::parakeetUnified320ms: return "parakeet-unified-320ms";
    case StreamingModelVariant::parakeetUnified640ms: return "parakeet-unified-640ms";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "parakeet-unified-offline-15s";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "";
}

std::optional<StreamingModelVariant> streamingModelVariant(std::string_view raw) {
  // A new enumerator must also be added to this array; otherwise it converts to text but is not
  // found here.
  for (auto variant : allStreamingModelVariants) {
    if (raw == rawValue(variant)) return variant;
  }
  return std::nullopt;
}

// Labels are not parsed back: "Nemotron 0.6B (560ms)" yields no variant, while "nemotron-560ms"
// does.
std::string displayName(StreamingModelVariant variant) {
  switch (variant) {
    case StreamingModelVariant::parakeetEou160ms: return "Parakeet EOU 120M (160ms)";
    case StreamingModelVariant::parakeetEou320ms: return "Parakeet EOU 120M (320ms)";
    case StreamingModelVariant::parakeetEou1280ms: return "Parakeet EOU 120M (1280ms)";
    case StreamingModelVariant::nemotron2240ms: return "Nemotron 0.6B (2240ms)";
    case StreamingModelVariant::nemotron1120ms: return "Nemotron 0.6B (1120ms)";
    case StreamingModelVariant::nemotron560ms: return "Nemotron 0.6B (560ms)";
    case StreamingModelVariant::parakeetUnified2080ms: return "Parakeet Unified 0.6B (2080ms)";
    case StreamingModelVariant::parakeetUnified1120ms: return "Parakeet Unified 0.6B (1120ms)";
    case StreamingModelVariant::parakeetUnified320ms: return "Parakeet Unified 0.6B (320ms)";
    case StreamingModelVariant::parakeetUnified640ms: return "Parakeet Unified 0.6B (640ms)";
    case StreamingModelVariant::parakeetUnifiedOffline15s: return "Parakeet Unified 0.6B (offline 15s batch)";
  }
  return "";
}

}  // namespace vantrel
