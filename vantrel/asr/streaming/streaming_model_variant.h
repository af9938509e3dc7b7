#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ml/ml_model.h"
#include "vantrel/asr/streaming/encoder_cache.h"
#include "vantrel/asr/streaming/nemotron_streaming_config.h"
#include "vantrel/asr/streaming/streaming_asr_manager.h"
#include "vantrel/asr/streaming/unified_config.h"
#include "vantrel/shared/models/repo.h"

namespace vantrel {

// The model set-ups of the package's streaming recognisers.
enum class StreamingModelVariant {
  parakeetEou160ms,
  parakeetEou320ms,
  parakeetEou1280ms,
  nemotron2240ms,
  nemotron1120ms,
  nemotron560ms,
  parakeetUnified2080ms,
  parakeetUnified1120ms,
  parakeetUnified320ms,
  parakeetUnified640ms,
  parakeetUnifiedOffline15s,
};

inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,     StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,  StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s,
};

enum class StreamingEngineFamily { parakeetEou, nemotron, parakeetUnified };

const char* rawValue(StreamingModelVariant variant);
// Exact, case-sensitive match of a raw value.
std::optional<StreamingModelVariant> streamingModelVariant(std::string_view rawValue);
std::string displayName(StreamingModelVariant variant);

// "parakeet-eou", "nemotron", "parakeet-unified"; the inverse takes exactly these.
const char* rawValue(StreamingEngineFamily family);
std::optional<StreamingEngineFamily> streamingEngineFamily(std::string_view rawValue);
StreamingEngineFamily engineFamily(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The geometry of the four Unified streaming variants; none for the others, the offline one
// included.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new recogniser for the variant, nothing loaded; the platform's default configuration when
// none is given. Never null.
std::shared_ptr<StreamingAsrManager> makeManager(
    StreamingModelVariant variant, const std::optional<platform::ml::MLModelConfiguration>& configuration = std::nullopt);

}  // namespace vantrel
