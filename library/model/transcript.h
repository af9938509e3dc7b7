#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/transcript_segment.h"
#include "platform/core/result.h"

namespace ostrel {

// Why a transcript.json did not decode; callers treat it like a missing transcript.
struct TranscriptDecodingError {
  std::string message;
};

struct TranscriptEncodingError {
  std::string message;
};

// The keys of transcript.json, spelled once for the writers and the readers of its documents.
namespace transcript_keys {
inline constexpr const char* kVersion = "version";
inline constexpr const char* kLocale = "locale";
inline constexpr const char* kSegments = "segments";
inline constexpr const char* kPartial = "partial";
inline constexpr const char* kStartedAtSeconds = "startedAtSeconds";
inline constexpr const char* kLabelSource = "labelSource";
// Of a segment, and of its origin the times and the confidence.
inline constexpr const char* kStartSeconds = "startSeconds";
inline constexpr const char* kEndSeconds = "endSeconds";
inline constexpr const char* kChannel = "channel";
inline constexpr const char* kText = "text";
inline constexpr const char* kWho = "who";
inline constexpr const char* kConfidence = "confidence";
inline constexpr const char* kID = "id";
inline constexpr const char* kWords = "words";
inline constexpr const char* kOrigin = "origin";
// Of a word: short, since a transcript holds every word of the recording.
inline constexpr const char* kWordStart = "s";
inline constexpr const char* kWordEnd = "e";
inline constexpr const char* kWordText = "t";
inline constexpr const char* kWordConfidence = "c";
}  // namespace transcript_keys

// The content of transcript.json. Written compact with sorted keys; optional members are
// left out, never null.
struct Transcript {
  static constexpr long long kCurrentVersion = 4;

  long long version = kCurrentVersion;
  std::string locale;
  // In start order whenever the document is written.
  std::vector<TranscriptSegment> segments;
  // The transcript may lack part of the audio.
  bool partial = false;
  // Position in the track at which transcription began.
  double startedAtSeconds = 0;
  // "captions" or "diarization" once speaker labels were written.
  std::optional<std::string> labelSource;

  // Word times are rounded to 2 decimals and word confidences to 3, halves away from zero;
  // every other number is written as it is (a non-finite one then fails the writer).
  nlohmann::json toJson() const;
  // The same document as the writer's compact, sorted form of toJson(), streamed without
  // building the tree; fails on a non-finite number.
  platform::Result<std::string, TranscriptEncodingError> encodedCompact() const;
  static platform::Result<Transcript, TranscriptDecodingError> fromJson(const nlohmann::json& document);
  static platform::Result<Transcript, TranscriptDecodingError> decode(std::string_view bytes);
};

// One recognition result as a session hands it to its consumer; never stored.
struct TranscribingUpdate {
  std::string text;
  double startSeconds = 0;
  double endSeconds = 0;
  bool isFinal = false;

  bool operator==(const TranscribingUpdate&) const = default;
};

// x rounded to `decimals` places, halves away from zero.
double roundedHalfAwayFromZero(double x, int decimals);

}  // namespace ostrel
