#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "library/model/commit_journals.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/transcript.h"
#include "library/recording.h"
#include "platform/core/result.h"
#include "platform/json/json_writer.h"

namespace ostrel {

// Prepares the merge of a recording (the source) into the one it continues (the target):
// the merged tracks and transcript as temporary files in the target's folder, and the
// journal that says how the target's meta.json changes. The recordings' own files are
// only read.
class RecordingMerger {
 public:
  enum class MergeError { emptyResult, formatConversionFailed, bufferAllocationFailed };

  // A merger failure or one of the file and audio calls, with the text the user sees.
  struct StageError {
    std::optional<MergeError> merge;
    std::string description;

    static StageError of(MergeError error);
    static StageError other(std::string description) { return {std::nullopt, std::move(description)}; }
  };

  struct StagedMerge {
    MergeJournal journal;
    std::filesystem::path micTempURL;
    std::optional<std::filesystem::path> speakerTempURL;
    std::optional<std::filesystem::path> transcriptTempURL;
  };

  struct MergedEventLinkage {
    std::optional<std::string> meetMeetingCode;
    std::optional<std::vector<std::string>> attendeeNames;
    std::optional<LinkedEventSnapshot> event;
    std::optional<std::string> source;

    bool operator==(const MergedEventLinkage&) const = default;
  };

  // The sample rate and channel count of one merged segment's track.
  struct TrackRateAndChannels {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    bool operator==(const TrackRateAndChannels&) const = default;
  };

  // One piece of a merged track: a file, or silence of a length in seconds.
  using MergeSegment = std::variant<std::filesystem::path, double>;

  // Blocking file and audio work; runs off the main thread while both recordings are
  // marked as merging.
  static platform::Result<StagedMerge, StageError> stage(const std::string& targetID, const std::string& sourceID);
  static void discard(const StagedMerge& staged);

  // The latest recording created strictly before the subject that can take a merge.
  static std::shared_ptr<Recording> previousRecording(const Recording& subject,
                                                      const std::vector<std::shared_ptr<Recording>>& rows);

  static MergedEventLinkage mergedEventLinkage(const std::optional<RecordingMeta>& target,
                                               const std::optional<RecordingMeta>& source);
  // The source's segments moved by `offset` after the target's, sorted stably by start.
  static Transcript mergeTranscripts(const Transcript& target, const Transcript& source, double offset);
  static std::optional<std::string> joinedNotes(const std::optional<std::string>& first,
                                                const std::optional<std::string>& second);
  static std::string mergedAudioCodec(const std::optional<std::string>& first, const std::optional<std::string>& second);
  static platform::Result<double, StageError> audioDuration(const std::filesystem::path& url);
  static platform::Result<void, StageError> writeSegments(const std::vector<MergeSegment>& segments,
                                                          const std::filesystem::path& output, const std::string& codec);
  static std::optional<TrackRateAndChannels> mergedFormatSpec(const std::vector<TrackRateAndChannels>& specs);
  // Mute spans of the merged recording; P is the target's microphone length, D its system
  // audio length when it has one, G the silence put between the two system-audio tracks.
  static std::vector<MuteSpan> mergedMuteSpans(const std::optional<std::vector<MuteSpan>>& target,
                                               const std::optional<std::vector<MuteSpan>>& source, double micLength,
                                               std::optional<double> targetSpeakerLength, bool sourceHasSpeaker,
                                               double gap);
};

std::string_view userMessage(RecordingMerger::MergeError error);

}  // namespace ostrel
