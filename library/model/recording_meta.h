#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/model/counterparty_meta.h"
#include "library/model/drive_publish_state.h"
#include "library/model/library_file_error.h"
#include "library/model/linked_event_snapshot.h"
#include "library/model/mute_span.h"
#include "library/model/recording_meta_fwd.h"
#include "library/model/recording_title_source.h"
#include "library/model/summary_meeting_info.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace ostrel {

// meta.json: the lasting record of one recording.
struct RecordingMeta {
  std::string id;
  std::string title;
  platform::Date createdAt;
  double duration = 0;
  std::string status;
  std::optional<std::string> transcriptionOutcome;
  std::optional<std::string> stopReason;
  std::optional<std::string> diarizationOutcome;
  std::optional<double> speakerOffsetSeconds;
  std::optional<std::string> summaryOutcome;
  std::optional<std::string> contextNotes;
  std::optional<std::vector<std::string>> contextTerms;
  std::optional<std::vector<std::string>> summaryContextTerms;
  std::optional<std::string> meetingNotes;
  std::optional<std::string> summaryMeetingNotes;
  std::optional<std::string> recoveryState;
  std::optional<std::string> meetMeetingCode;
  std::optional<std::vector<std::string>> attendeeNames;
  std::optional<std::string> summaryStyle;
  std::optional<DrivePublishState> drivePublish;
  std::optional<std::string> driveStoredAccount;
  std::optional<std::string> continuationTargetID;
  std::optional<std::string> continuationOrigin;
  std::optional<std::string> audioCodec;
  std::optional<platform::Date> audioDeletedAt;
  std::optional<RecordingTitleSource> titleSource;
  std::optional<std::string> pendingDocumentOutcome;
  std::optional<LinkedEventSnapshot> linkedEvent;
  std::optional<std::string> eventLinkSource;
  std::optional<SummaryMeetingInfo> summaryMeetingInfo;
  std::optional<CounterpartyMeta> counterparty;
  std::optional<std::vector<MuteSpan>> muteSpans;
  // How the start of the system-audio track went, for a recording that kept none
  // (speakerCaptureStartName: "notAttempted" while the Meet gate waited, "disabled", ...).
  std::optional<std::string> speakerCaptureStart;

  bool isAudioDeleted() const { return audioDeletedAt.has_value(); }

  // The transcription outcomes of a record whose transcript a run has yet to make (a stop's
  // finishing, an import, a retranscription): should the run end first, the next launch makes it.
  static constexpr const char* kFinishingPending = "pending";
  static constexpr const char* kImportPending = "importPending";
  static constexpr const char* kRetranscriptionPending = "retranscriptionPending";
  static bool isTranscriptPending(const std::optional<std::string>& transcriptionOutcome) {
    return transcriptionOutcome == kFinishingPending || transcriptionOutcome == kImportPending ||
           transcriptionOutcome == kRetranscriptionPending;
  }

  platform::json::Json toJson() const;
  static platform::Result<RecordingMeta, platform::json::DecodingError> fromJson(const platform::json::Json& object);
};

// The exact bytes of meta.json: pretty-printed, sorted keys, ISO-8601 dates.
platform::Result<std::string, LibraryFileError> encodeRecordingMeta(const RecordingMeta& meta);
platform::Result<RecordingMeta, platform::json::DecodingError> decodeRecordingMeta(std::string_view bytes);
// The record of recording `id`, or nothing when its file is missing or does not decode.
// A record whose own `id` names another recording comes back with `id` set to the
// folder's name (a warning is logged; idRepaired tells it), so that writing it back
// always goes to the folder it was read from.
std::optional<RecordingMeta> readRecordingMeta(const std::string& id, bool* idRepaired = nullptr);
// Decodes the bytes of folder `id`'s meta.json, repairing a foreign `id` as the reader
// does; for callers that read the file themselves.
std::optional<RecordingMeta> decodeRecordingMetaOfFolder(std::string_view bytes, const std::string& id,
                                                         bool* idRepaired = nullptr);
// The recordings of `ids` whose record decodes and passes `wanted`, in the order given. It
// only reads, so work over the whole library can pick out the few records it acts on away
// from the main thread.
std::vector<std::string> recordingIDsWhere(const std::vector<std::string>& ids,
                                           const std::function<bool(const RecordingMeta&)>& wanted);

// Writes BASE/recordings/<meta.id>/meta.json unless it already holds exactly these bytes.
platform::Result<void, LibraryFileError> writeRecordingMeta(const RecordingMeta& meta);
// The same for a writer that keeps the bytes it last wrote in `written`: the file is not read,
// and not written when the bytes are those. After a write `written` holds the new bytes; after
// a failure it is empty, so that the next call writes again.
platform::Result<void, LibraryFileError> writeRecordingMeta(const RecordingMeta& meta, std::string& written);

// Read, change and write back; false when reading, decoding or writing failed.
bool updateRecordingMeta(const std::string& id, const RecordingMetaTransform& transform);
// As updateRecordingMeta, then gives the file back its earlier modification date.
bool updateRecordingMetaKeepingModificationDate(const std::string& id, const RecordingMetaTransform& transform);
bool setSpeakerOffsetInMeta(const std::string& id, double seconds);
bool setCounterpartyNameInMeta(const std::string& id, const std::optional<std::string>& name);

}  // namespace ostrel
