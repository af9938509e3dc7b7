/*
 * Converts a RecordingMeta to the bytes of its meta.json and back, and reads, writes and edits
 * that file in the recording's folder. One table of keys serves both directions, so encoding and
 * decoding cannot disagree on a name. Reading by id ends in decodeRecordingMetaOfFolder, which
 * lets the folder's name win over the stored id; the write functions then take their path from
 * meta.id. The update helpers chain read, change and write, and the two setters at the end are
 * small changes passed to them.
 */
#include "library/model/recording_meta.h"

#include "library/model/json_fields.h"
#include "library/model/storage_locations.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_info.h"
#include "platform/log/logger.h"

namespace ostrel {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;

// This specialization has to stand before the first code that instantiates RawValues for
// RecordingTitleSource, which is why it comes ahead of the table and of the encode and decode
// calls.
template <>
struct json_fields::RawValues<RecordingTitleSource> {
  static constexpr const char* kName = "RecordingTitleSource";
  static std::optional<RecordingTitleSource> parse(std::string_view raw) { return recordingTitleSourceFromRaw(raw); }
};

namespace {

using json_fields::field;

// Pairs each JSON key with the member it belongs to. A member without an entry is neither written
// nor read, and since an update rewrites the whole file from the struct, its value would not
// survive a save. A new field of RecordingMeta therefore needs an entry here, and a renamed key no
// longer finds the value in files already on disk.
constexpr auto kRecordingMetaFields = std::tuple{
    field("id", &RecordingMeta::id),
    field("title", &RecordingMeta::title),
    field("createdAt", &RecordingMeta::createdAt),
    field("duration", &RecordingMeta::duration),
    field("status", &RecordingMeta::status),
    field("transcriptionOutcome", &RecordingMeta::transcriptionOutcome),
    field("stopReason", &RecordingMeta::stopReason),
    field("diarizationOutcome", &RecordingMeta::diarizationOutcome),
    field("speakerOffsetSeconds", &RecordingMeta::speakerOffsetSeconds),
    field("summaryOutcome", &RecordingMeta::summaryOutcome),
    field("contextNotes", &RecordingMeta::contextNotes),
    field("contextTerms", &RecordingMeta::contextTerms),
    field("summaryContextTerms", &RecordingMeta::summaryContextTerms),
    field("meetingNotes", &RecordingMeta::meetingNotes),
    field("summaryMeetingNotes", &RecordingMeta::summaryMeetingNotes),
    field("recoveryState", &RecordingMeta::recoveryState),
    field("meetMeetingCode", &RecordingMeta::meetMeetingCode),
    field("attendeeNames", &RecordingMeta::attendeeNames),
    field("summaryStyle", &RecordingMeta::summaryStyle),
    field("drivePublish", &RecordingMeta::drivePublish),
    field("driveStoredAccount", &RecordingMeta::driveStoredAccount),
    field("continuationTargetID", &RecordingMeta::continuationTargetID),
    field("continuationOrigin", &RecordingMeta::continuationOrigin),
    field("audioCodec", &RecordingMeta::audioCodec),
    field("audioDeletedAt", &RecordingMeta::audioDeletedAt),
    field("titleSource", &RecordingMeta::titleSource),
    field("pendingDocumentOutcome", &RecordingMeta::pendingDocumentOutcome),
    field("linkedEvent", &RecordingMeta::linkedEvent),
    field("eventLinkSource", &RecordingMeta::eventLinkSource),
    field("summaryMeetingInfo", &RecordingMeta::summaryMeetingInfo),
    field("counterparty", &RecordingMeta::counterparty),
    field("muteSpans", &RecordingMeta::muteSpans),
    field("speakerCaptureStart", &RecordingMeta::speakerCaptureStart),
};

}  // namespace

Json RecordingMeta::toJson() const { return json_fields::encode(*this, kRecordingMetaFields); }

platform::Result<RecordingMeta, DecodingError> RecordingMeta::fromJson(const Json& object) {
  // A parsed document can still be an array, a string or null at the top level; these stop here,
  // before any key is looked up.
  if (!object.is_object()) return platform::fail(DecodingError{"Expected an object for RecordingMeta."});
  return json_fields::decode<RecordingMeta>(object, "RecordingMeta", kRecordingMetaFields);
}

platform::Result<std::string, LibraryFileError> encodeRecordingMeta(const RecordingMeta& meta) {
  auto bytes = platform::json::JsonWriter().write(meta.toJson());
  // Only the writer's message is kept, wrapped as an encoding error, so callers of the write
  // functions handle one error type for both encoding and disk failures.
  if (!bytes) return platform::fail(LibraryFileError::encoding(bytes.error().message));
  return std::move(bytes).value();
}

platform::Result<RecordingMeta, DecodingError> decodeRecordingMeta(std::string_view bytes) {
  auto document = platform::json::parseDocument(bytes);
  // Text that is not JSON fails here, a well-formed document of the wrong shape in fromJson;
  // callers get a DecodingError either way.
  if (!document) return platform::fail(std::move(document).error());
  return RecordingMeta::fromJson(*document);
}

std::optional<RecordingMeta> readRecordingMeta(const std::string& id, bool* idRepaired) {
  // Cleared before the file is read, so that a failed read does not leave the caller with a flag
  // from an earlier recording.
  if (idRepaired) *idRepaired = false;
  auto bytes = platform::fs::AtomicFile::read(recordingFileURL(id, recording_files::kMeta), recordFileAccess());
  if (!bytes) return std::nullopt;
  return decodeRecordingMetaOfFolder(*bytes, id, idRepaired);
}

std::optional<RecordingMeta> decodeRecordingMetaOfFolder(std::string_view bytes, const std::string& id,
                                                         bool* idRepaired) {
  if (idRepaired) *idRepaired = false;
  auto meta = decodeRecordingMeta(bytes);
  if (!meta) return std::nullopt;
  // The folder's name is the recording's identity; a record that names another one
  // keeps every other field and is written back to its own folder.
  if (meta->id != id) {
    // Built at the first mismatch and reused afterwards; C++ makes the initialization of a local
    // static thread-safe. The warning has to come before the assignment below because it quotes
    // the foreign id.
    static const platform::log::Logger logger("RecordingMeta");
    logger.warning("meta.json in folder " + id + " names the recording \"" + meta->id +
                   "\"; taking the folder's name");
    // With folder "a" holding a record that says "b", the result says "a". Without this, a later
    // write would build its path from "b" and replace that recording's record. Only the copy in
    // memory changes here; the file keeps the foreign id until somebody writes the record.
    meta->id = id;
    if (idRepaired) *idRepaired = true;
  }
  return std::move(meta).value();
}

std::vector<std::string> recordingIDsWhere(const std::vector<std::string>& ids,
                                           const std::function<bool(const RecordingMeta&)>& wanted) {
  std::vector<std::string> found;
  for (const std::string& id : ids) {
    // Reads one file per entry, so an id listed twice is read twice and can appear twice in the
    // result. Ids whose record cannot be read are skipped without calling wanted.
    if (const auto meta = readRecordingMeta(id); meta && wanted(*meta)) found.push_back(id);
  }
  return found;
}

platform::Result<void, LibraryFileError> writeRecordingMeta(const RecordingMeta& meta) {
  auto bytes = encodeRecordingMeta(meta);
  if (!bytes) return platform::fail(std::move(bytes).error());
  auto written =
      platform::fs::AtomicFile::writeIfChanged(recordingFileURL(meta.id, recording_files::kMeta), *bytes, recordFileAccess());
  if (!written) return platform::fail(LibraryFileError::write(std::move(written).error()));
  return {};
}

platform::Result<void, LibraryFileError> writeRecordingMeta(const RecordingMeta& meta, std::string& written) {
  auto bytes = encodeRecordingMeta(meta);
  if (!bytes) return platform::fail(std::move(bytes).error());
  // The comparison is with the caller's copy, not with the file, so a change made to the file by
  // other code goes unnoticed until the record itself differs. An encoding failure has already
  // returned above and leaves `written` as it was, the file being untouched.
  if (*bytes == written) return {};
  // Emptied before the write, so the error return below leaves nothing that could match. An
  // encoded record has at least its braces and never equals an empty string.
  written.clear();
  auto replaced = platform::fs::AtomicFile::write(recordingFileURL(meta.id, recording_files::kMeta), *bytes, recordFileAccess());
  if (!replaced) return platform::fail(LibraryFileError::write(std::move(replaced).error()));
  written = std::move(bytes).value();
  return {};
}

bool updateRecordingMeta(const std::string& id, const RecordingMetaTransform& transform) {
  auto meta = readRecordingMeta(id);
  if (!meta) return false;
  // The path of the write comes from meta->id after this call, so a transform must leave id alone
  // or the record goes to another folder. An id repaired on reading is saved along with the
  // change.
  transform(*meta);
  return writeRecordingMeta(*meta).hasValue();
}

bool updateRecordingMetaKeepingModificationDate(const std::string& id, const RecordingMetaTransform& transform) {
  const auto path = recordingFileURL(id, recording_files::kMeta);
  // Has to be taken before the update, because writing the file gives it a new date. If it cannot
  // be read, the update still goes ahead and the new date stays.
  auto before = platform::fs::FileInfo::of(path);
  std::optional<double> modified;
  if (before && before->exists) modified = before->modificationTime;
  if (!updateRecordingMeta(id, transform)) return false;
  // The record is already saved at this point, so a failure to restore the date is ignored and the
  // result remains true.
  if (modified) (void)platform::fs::AtomicFile::setModificationTime(path, *modified);
  return true;
}

bool setSpeakerOffsetInMeta(const std::string& id, double seconds) {
  return updateRecordingMeta(id, [seconds](RecordingMeta& meta) { meta.speakerOffsetSeconds = seconds; });
}

bool setCounterpartyNameInMeta(const std::string& id, const std::optional<std::string>& name) {
  return updateRecordingMetaKeepingModificationDate(id, [&name](RecordingMeta& meta) {
    // A record without a counterparty gets none created; the call still succeeds. An absent name
    // clears the stored one.
    if (meta.counterparty) meta.counterparty->name = name;
  });
}

}  // namespace ostrel
