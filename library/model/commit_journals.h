#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/model/date_coding.h"
#include "library/model/library_file_error.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/mute_span.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// The journals are written at the one moment an edit becomes decided; their dates are
// 2001-epoch numbers, unlike meta.json's ISO-8601 texts.

struct TrimJournal {
  double newDuration = 0;
  std::optional<double> newOffset;
  bool dropSpeaker = false;
  double newMicDuration = 0;
  std::optional<double> newSpeakerDuration;
  std::optional<std::vector<MuteSpan>> newMuteSpans;

  bool operator==(const TrimJournal&) const = default;
  platform::json::Json toJson() const;
  static platform::Result<TrimJournal, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

struct MergeJournal {
  std::string sourceID;
  double newMicDuration = 0;
  std::optional<double> newSpeakerOffset;
  bool dropSpeaker = false;
  std::optional<double> newSpeakerDuration;
  bool mergedTranscript = false;
  std::optional<bool> mergedTranscriptPartial;
  std::optional<std::string> newMeetMeetingCode;
  std::optional<std::vector<std::string>> newAttendeeNames;
  std::optional<std::string> newMeetingNotes;
  std::optional<std::string> newAudioCodec;
  std::optional<LinkedEventSnapshot> newLinkedEvent;
  std::optional<std::string> newEventLinkSource;
  std::optional<std::vector<MuteSpan>> newMuteSpans;

  // The merged transcript is partial only when one was staged and it says so.
  bool marksTranscriptPartial() const { return mergedTranscript && mergedTranscriptPartial.value_or(false); }

  bool operator==(const MergeJournal&) const = default;
  platform::json::Json toJson() const;
  static platform::Result<MergeJournal, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

struct TranscodeJournal {
  double newMicDuration = 0;
  std::optional<double> newSpeakerDuration;
  std::string audioCodec;

  bool operator==(const TranscodeJournal&) const = default;
  platform::json::Json toJson() const;
  static platform::Result<TranscodeJournal, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

struct PostMergeJournal {
  std::string sourceID;
  bool needsResummarize = true;
  std::optional<bool> sourceOutcomeReported;

  bool operator==(const PostMergeJournal&) const = default;
  platform::json::Json toJson() const;
  static platform::Result<PostMergeJournal, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

// The file an import converts into the recording's microphone track, and when it began.
struct ImportJournal {
  std::string source;
  platform::Date startedAt;

  bool operator==(const ImportJournal&) const = default;
  platform::json::Json toJson() const;
  static platform::Result<ImportJournal, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

// Each writer encodes pretty-printed with sorted keys and writes atomically into
// BASE/recordings/ID; a missing folder fails and is never created.
platform::Result<void, LibraryFileError> writeTrimJournal(const TrimJournal& journal, const std::string& id);
platform::Result<void, LibraryFileError> writeMergeJournal(const MergeJournal& journal, const std::string& targetID);
platform::Result<void, LibraryFileError> writeTranscodeJournal(const TranscodeJournal& journal, const std::string& id);
platform::Result<void, LibraryFileError> writePostMergeJournal(const PostMergeJournal& journal,
                                                               const std::string& targetID);
platform::Result<void, LibraryFileError> writeImportJournal(const ImportJournal& journal, const std::string& id);
// Once the imported recording's record is written.
void removeImportJournal(const std::string& id);

// The journal of a recording, or nothing when it is missing or does not decode.
std::optional<TrimJournal> readTrimJournal(const std::string& id);
std::optional<MergeJournal> readMergeJournal(const std::string& targetID);
std::optional<TranscodeJournal> readTranscodeJournal(const std::string& id);
std::optional<PostMergeJournal> readPostMergeJournal(const std::string& targetID);
std::optional<ImportJournal> readImportJournal(const std::string& id);

enum class CommitEdit { trim, merge, transcode };

// The files an edit stages beside the live ones; a producer removes them when the
// journal cannot be written, so nothing of the edit remains.
std::vector<std::string> stagedFileNames(CommitEdit edit);
void removeStagedFiles(CommitEdit edit, const std::string& id);

}  // namespace ostrel
