#include "library/model/commit_journals.h"

#include "library/model/json_fields.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"

namespace ostrel {
namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;
using json_fields::putOptional;

constexpr DateCoding kDates = DateCoding::referenceSeconds;

auto readMuteSpans(const ObjectReader& reader, const std::string& key) {
  return json_fields::readOptionalObjects<MuteSpan>(reader, key, MuteSpan::fromJson);
}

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

Json TrimJournal::toJson() const {
  Json object = Json::object();
  object["newDuration"] = newDuration;
  putOptional(object, "newOffset", newOffset);
  object["dropSpeaker"] = dropSpeaker;
  object["newMicDuration"] = newMicDuration;
  putOptional(object, "newSpeakerDuration", newSpeakerDuration);
  if (newMuteSpans) object["newMuteSpans"] = muteSpansToJson(*newMuteSpans);
  return object;
}

platform::Result<TrimJournal, DecodingError> TrimJournal::fromJson(const Json& object) {
  ObjectReader reader(object, "TrimJournal");
  TrimJournal journal;
  OSTREL_DECODE(journal.newDuration, reader.number("newDuration"));
  OSTREL_DECODE(journal.newOffset, reader.optionalNumber("newOffset"));
  OSTREL_DECODE(journal.dropSpeaker, reader.boolean("dropSpeaker"));
  OSTREL_DECODE(journal.newMicDuration, reader.number("newMicDuration"));
  OSTREL_DECODE(journal.newSpeakerDuration, reader.optionalNumber("newSpeakerDuration"));
  OSTREL_DECODE(journal.newMuteSpans, readMuteSpans(reader, "newMuteSpans"));
  return journal;
}

Json MergeJournal::toJson() const {
  Json object = Json::object();
  object["sourceID"] = sourceID;
  object["newMicDuration"] = newMicDuration;
  putOptional(object, "newSpeakerOffset", newSpeakerOffset);
  object["dropSpeaker"] = dropSpeaker;
  putOptional(object, "newSpeakerDuration", newSpeakerDuration);
  object["mergedTranscript"] = mergedTranscript;
  putOptional(object, "mergedTranscriptPartial", mergedTranscriptPartial);
  putOptional(object, "newMeetMeetingCode", newMeetMeetingCode);
  putOptional(object, "newAttendeeNames", newAttendeeNames);
  putOptional(object, "newMeetingNotes", newMeetingNotes);
  putOptional(object, "newAudioCodec", newAudioCodec);
  if (newLinkedEvent) object["newLinkedEvent"] = newLinkedEvent->toJson(kDates);
  putOptional(object, "newEventLinkSource", newEventLinkSource);
  if (newMuteSpans) object["newMuteSpans"] = muteSpansToJson(*newMuteSpans);
  return object;
}

platform::Result<MergeJournal, DecodingError> MergeJournal::fromJson(const Json& object) {
  ObjectReader reader(object, "MergeJournal");
  MergeJournal journal;
  OSTREL_DECODE(journal.sourceID, reader.string("sourceID"));
  OSTREL_DECODE(journal.newMicDuration, reader.number("newMicDuration"));
  OSTREL_DECODE(journal.newSpeakerOffset, reader.optionalNumber("newSpeakerOffset"));
  OSTREL_DECODE(journal.dropSpeaker, reader.boolean("dropSpeaker"));
  OSTREL_DECODE(journal.newSpeakerDuration, reader.optionalNumber("newSpeakerDuration"));
  OSTREL_DECODE(journal.mergedTranscript, reader.boolean("mergedTranscript"));
  OSTREL_DECODE(journal.mergedTranscriptPartial, reader.optionalBoolean("mergedTranscriptPartial"));
  OSTREL_DECODE(journal.newMeetMeetingCode, reader.optionalString("newMeetMeetingCode"));
  OSTREL_DECODE(journal.newAttendeeNames, json_fields::readOptionalStrings(reader, "newAttendeeNames"));
  OSTREL_DECODE(journal.newMeetingNotes, reader.optionalString("newMeetingNotes"));
  OSTREL_DECODE(journal.newAudioCodec, reader.optionalString("newAudioCodec"));
  OSTREL_DECODE(journal.newLinkedEvent,
                json_fields::readOptionalObject<LinkedEventSnapshot>(
                    reader, "newLinkedEvent", [](const Json& o) { return LinkedEventSnapshot::fromJson(o, kDates); }));
  OSTREL_DECODE(journal.newEventLinkSource, reader.optionalString("newEventLinkSource"));
  OSTREL_DECODE(journal.newMuteSpans, readMuteSpans(reader, "newMuteSpans"));
  return journal;
}

Json TranscodeJournal::toJson() const {
  Json object = Json::object();
  object["newMicDuration"] = newMicDuration;
  putOptional(object, "newSpeakerDuration", newSpeakerDuration);
  object["audioCodec"] = audioCodec;
  return object;
}

platform::Result<TranscodeJournal, DecodingError> TranscodeJournal::fromJson(const Json& object) {
  ObjectReader reader(object, "TranscodeJournal");
  TranscodeJournal journal;
  OSTREL_DECODE(journal.newMicDuration, reader.number("newMicDuration"));
  OSTREL_DECODE(journal.newSpeakerDuration, reader.optionalNumber("newSpeakerDuration"));
  OSTREL_DECODE(journal.audioCodec, reader.string("audioCodec"));
  return journal;
}

Json PostMergeJournal::toJson() const {
  Json object = Json::object();
  object["sourceID"] = sourceID;
  object["needsResummarize"] = needsResummarize;
  putOptional(object, "sourceOutcomeReported", sourceOutcomeReported);
  return object;
}

platform::Result<PostMergeJournal, DecodingError> PostMergeJournal::fromJson(const Json& object) {
  ObjectReader reader(object, "PostMergeJournal");
  PostMergeJournal journal;
  OSTREL_DECODE(journal.sourceID, reader.string("sourceID"));
  OSTREL_DECODE(journal.needsResummarize, reader.boolean("needsResummarize"));
  OSTREL_DECODE(journal.sourceOutcomeReported, reader.optionalBoolean("sourceOutcomeReported"));
  return journal;
}

platform::Result<void, LibraryFileError> writeTrimJournal(const TrimJournal& journal, const std::string& id) {
  return writeRecordingFile(journal.toJson(), id, recording_files::kTrimJournal, {});
}
platform::Result<void, LibraryFileError> writeMergeJournal(const MergeJournal& journal, const std::string& targetID) {
  return writeRecordingFile(journal.toJson(), targetID, recording_files::kMergeJournal, {});
}
platform::Result<void, LibraryFileError> writeTranscodeJournal(const TranscodeJournal& journal, const std::string& id) {
  return writeRecordingFile(journal.toJson(), id, recording_files::kTranscodeJournal, {});
}
platform::Result<void, LibraryFileError> writePostMergeJournal(const PostMergeJournal& journal,
                                                               const std::string& targetID) {
  return writeRecordingFile(journal.toJson(), targetID, recording_files::kPostMergeJournal, {});
}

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

std::vector<std::string> stagedFileNames(CommitEdit edit) {
  using namespace recording_files;
  switch (edit) {
    case CommitEdit::trim: return {kMicTrimTemp, kSpeakerTrimTemp};
    case CommitEdit::merge: return {kMicMergeTemp, kSpeakerMergeTemp, kTranscriptMergeTemp};
    case CommitEdit::transcode: return {kMicTranscodeTemp, kSpeakerTranscodeTemp};
  }
  return {};
}

void removeStagedFiles(CommitEdit edit, const std::string& id) {
  for (const std::string& name : stagedFileNames(edit)) {
    std::error_code ignored;
    std::filesystem::remove(recordingFileURL(id, name), ignored);
  }
}

}  // namespace ostrel
