/*
 * Converts the five kinds of journal to and from JSON and keeps each as a file in a recording's
 * folder. One field table per kind drives both encoding and decoding, so the two directions agree
 * on the keys. Writers pass a failure on to the caller, while readers turn it into an empty
 * result. The names of an edit's staged files are listed in one place, which their removal goes
 * through.
 */
#include "library/model/commit_journals.h"

#include "library/model/json_fields.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/remove.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;

// Encoding and decoding both take this value; changing it alters how the dates in journals already
// on disk are read.
constexpr DateCoding kDates = DateCoding::referenceSeconds;

using json_fields::field;

// The texts are the keys in the stored file, so renaming one cuts off journals already written. A
// member without a row here is neither written nor read back.
constexpr auto kTrimFields = std::tuple{
    field("newDuration", &TrimJournal::newDuration),
    field("newOffset", &TrimJournal::newOffset),
    field("dropSpeaker", &TrimJournal::dropSpeaker),
    field("newMicDuration", &TrimJournal::newMicDuration),
    field("newSpeakerDuration", &TrimJournal::newSpeakerDuration),
    field("newMuteSpans", &TrimJournal::newMuteSpans),
};

// The rows for `mergedTranscript` and `mergedTranscriptPartial` belong together:
// marksTranscriptPartial() needs both values after a journal is read back.
constexpr auto kMergeFields = std::tuple{
    field("sourceID", &MergeJournal::sourceID),
    field("newMicDuration", &MergeJournal::newMicDuration),
    field("newSpeakerOffset", &MergeJournal::newSpeakerOffset),
    field("dropSpeaker", &MergeJournal::dropSpeaker),
    field("newSpeakerDuration", &MergeJournal::newSpeakerDuration),
    field("mergedTranscript", &MergeJournal::mergedTranscript),
    field("mergedTranscriptPartial", &MergeJournal::mergedTranscriptPartial),
    field("newMeetMeetingCode", &MergeJournal::newMeetMeetingCode),
    field("newAttendeeNames", &MergeJournal::newAttendeeNames),
    field("newMeetingNotes", &MergeJournal::newMeetingNotes),
    field("newAudioCodec", &MergeJournal::newAudioCodec),
    field("newLinkedEvent", &MergeJournal::newLinkedEvent),
    field("newEventLinkSource", &MergeJournal::newEventLinkSource),
    field("newMuteSpans", &MergeJournal::newMuteSpans),
};

// Only the speaker duration is optional here, so a recording without that track can leave it
// unset.
constexpr auto kTranscodeFields = std::tuple{
    field("newMicDuration", &TranscodeJournal::newMicDuration),
    field("newSpeakerDuration", &TranscodeJournal::newSpeakerDuration),
    field("audioCodec", &TranscodeJournal::audioCodec),
};

// `sourceOutcomeReported` is optional in the struct, which keeps "not recorded" distinct from
// false.
constexpr auto kPostMergeFields = std::tuple{
    field("sourceID", &PostMergeJournal::sourceID),
    field("needsResummarize", &PostMergeJournal::needsResummarize),
    field("sourceOutcomeReported", &PostMergeJournal::sourceOutcomeReported),
};

// `startedAt` is a date, so its stored form follows kDates.
constexpr auto kImportFields = std::tuple{
    field("source", &ImportJournal::source),
    field("startedAt", &ImportJournal::startedAt),
};

// Reads, parses and decodes in turn, and gives up at the first step that fails. The caller
// therefore cannot tell a missing journal from a damaged one. Nothing ties `name` to `Journal` at
// compile time; the readers below must pair them correctly.
template <typename Journal>
std::optional<Journal> readJournal(const std::string& id, const char* name) {
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(id, name), recordFileAccess());
  if (!bytes) return std::nullopt;
  auto document = platform::json::parseDocument(*bytes);
  if (!document) return std::nullopt;
  auto journal = Journal::fromJson(*document);
  if (!journal) return std::nullopt;
  return std::move(journal).value();
}

}  // namespace

Json TrimJournal::toJson() const { return json_fields::encode(*this, kTrimFields, kDates); }

platform::Result<TrimJournal, DecodingError> TrimJournal::fromJson(const Json& object) {
  return json_fields::decode<TrimJournal>(object, "TrimJournal", kTrimFields, kDates);
}

Json MergeJournal::toJson() const { return json_fields::encode(*this, kMergeFields, kDates); }

platform::Result<MergeJournal, DecodingError> MergeJournal::fromJson(const Json& object) {
  return json_fields::decode<MergeJournal>(object, "MergeJournal", kMergeFields, kDates);
}

Json TranscodeJournal::toJson() const { return json_fields::encode(*this, kTranscodeFields, kDates); }

platform::Result<TranscodeJournal, DecodingError> TranscodeJournal::fromJson(const Json& object) {
  return json_fields::decode<TranscodeJournal>(object, "TranscodeJournal", kTranscodeFields, kDates);
}

Json PostMergeJournal::toJson() const { return json_fields::encode(*this, kPostMergeFields, kDates); }

platform::Result<PostMergeJournal, DecodingError> PostMergeJournal::fromJson(const Json& object) {
  return json_fields::decode<PostMergeJournal>(object, "PostMergeJournal", kPostMergeFields, kDates);
}

Json ImportJournal::toJson() const { return json_fields::encode(*this, kImportFields, kDates); }

platform::Result<ImportJournal, DecodingError> ImportJournal::fromJson(const Json& object) {
  return json_fields::decode<ImportJournal>(object, "ImportJournal", kImportFields, kDates);
}

// The file name constant must be the one readTrimJournal uses, or the journal is written but not
// found again. The same holds for each writer and reader pair below.
platform::Result<void, LibraryFileError> writeTrimJournal(const TrimJournal& journal, const std::string& id) {
  return writeRecordingFile(journal.toJson(), id, recording_files::kTrimJournal, {});
}
// Stored under the target's id while the journal itself names the source, so the target's folder
// alone leads to both recordings.
platform::Result<void, LibraryFileError> writeMergeJournal(const MergeJournal& journal, const std::string& targetID) {
  return writeRecordingFile(journal.toJson(), targetID, recording_files::kMergeJournal, {});
}
platform::Result<void, LibraryFileError> writeTranscodeJournal(const TranscodeJournal& journal, const std::string& id) {
  return writeRecordingFile(journal.toJson(), id, recording_files::kTranscodeJournal, {});
}
// Like the merge journal, this one lies in the target's folder and carries the source's id inside.
platform::Result<void, LibraryFileError> writePostMergeJournal(const PostMergeJournal& journal,
                                                               const std::string& targetID) {
  return writeRecordingFile(journal.toJson(), targetID, recording_files::kPostMergeJournal, {});
}

platform::Result<void, LibraryFileError> writeImportJournal(const ImportJournal& journal, const std::string& id) {
  return writeRecordingFile(journal.toJson(), id, recording_files::kImportJournal, {});
}
// Gives no result: a caller learns of a failed removal only when readImportJournal still finds the
// journal.
void removeImportJournal(const std::string& id) { platform::fs::removeQuietly(recordingFileURL(id, recording_files::kImportJournal)); }

std::optional<TrimJournal> readTrimJournal(const std::string& id) {
  return readJournal<TrimJournal>(id, recording_files::kTrimJournal);
}
std::optional<MergeJournal> readMergeJournal(const std::string& targetID) {
  return readJournal<MergeJournal>(targetID, recording_files::kMergeJournal);
}
std::optional<TranscodeJournal> readTranscodeJournal(const std::string& id) {
  return readJournal<TranscodeJournal>(id, recording_files::kTranscodeJournal);
}
std::optional<PostMergeJournal> readPostMergeJournal(const std::string& targetID) {
  return readJournal<PostMergeJournal>(targetID, recording_files::kPostMergeJournal);
}

std::optional<ImportJournal> readImportJournal(const std::string& id) {
  return readJournal<ImportJournal>(id, recording_files::kImportJournal);
}

// The single list of what an edit stages. A new staged file has to be added here, or
// removeStagedFiles leaves it behind. A merge has a transcript besides the two tracks.
std::vector<std::string> stagedFileNames(CommitEdit edit) {
  using namespace recording_files;
  // Without a default case, compilers can warn when a new CommitEdit value is not handled; the
  // empty list after the switch covers values outside the enumeration.
  switch (edit) {
    case CommitEdit::trim: return {kMicTrimTemp, kSpeakerTrimTemp};
    case CommitEdit::merge: return {kMicMergeTemp, kSpeakerMergeTemp, kTranscriptMergeTemp};
    case CommitEdit::transcode: return {kMicTranscodeTemp, kSpeakerTranscodeTemp};
  }
  return {};
}

// May be called when only some of the files exist, or none: removing a missing file is no error
// for std::filesystem::remove. Other failures are dropped as well, so one file that cannot be
// removed does not keep the next from being tried.
void removeStagedFiles(CommitEdit edit, const std::string& id) {
  for (const std::string& name : stagedFileNames(edit)) {
    std::error_code ignored;
    std::filesystem::remove(recordingFileURL(id, name), ignored);
  }
}

}  // namespace ostrel
