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
using json_fields::putOptional;

std::string_view rawValue(RecordingTitleSource source) {
  switch (source) {
    case RecordingTitleSource::default_: return "default";
    case RecordingTitleSource::calendar: return "calendar";
    case RecordingTitleSource::meet: return "meet";
    case RecordingTitleSource::user: return "user";
  }
  return "default";
}

std::optional<RecordingTitleSource> recordingTitleSourceFromRaw(std::string_view raw) {
  for (auto source : {RecordingTitleSource::default_, RecordingTitleSource::calendar, RecordingTitleSource::meet,
                      RecordingTitleSource::user}) {
    if (rawValue(source) == raw) return source;
  }
  return std::nullopt;
}

Json DrivePublishState::toJson(DateCoding dates) const {
  Json object = Json::object();
  object["state"] = state;
  if (publishAfter) object["publishAfter"] = json_fields::encodeDate(*publishAfter, dates);
  object["held"] = held;
  putOptional(object, "documentURL", documentURL);
  putOptional(object, "lastFailure", lastFailure);
  return object;
}

platform::Result<DrivePublishState, DecodingError> DrivePublishState::fromJson(const Json& object, DateCoding dates) {
  ObjectReader reader(object, "DrivePublishState");
  DrivePublishState value;
  OSTREL_DECODE(value.state, reader.string("state"));
  OSTREL_DECODE(value.publishAfter, json_fields::readOptionalDate(reader, "publishAfter", dates));
  std::optional<bool> held;
  OSTREL_DECODE(held, reader.optionalBoolean("held"));
  value.held = held.value_or(false);
  OSTREL_DECODE(value.documentURL, reader.optionalString("documentURL"));
  OSTREL_DECODE(value.lastFailure, reader.optionalString("lastFailure"));
  return value;
}

Json CounterpartyMeta::toJson(DateCoding dates) const {
  Json object = Json::object();
  putOptional(object, "name", name);
  object["source"] = source;
  putOptional(object, "confidence", confidence);
  object["updatedAt"] = json_fields::encodeDate(updatedAt, dates);
  return object;
}

platform::Result<CounterpartyMeta, DecodingError> CounterpartyMeta::fromJson(const Json& object, DateCoding dates) {
  ObjectReader reader(object, "CounterpartyMeta");
  CounterpartyMeta value;
  OSTREL_DECODE(value.name, reader.optionalString("name"));
  OSTREL_DECODE(value.source, reader.string("source"));
  OSTREL_DECODE(value.confidence, reader.optionalString("confidence"));
  OSTREL_DECODE(value.updatedAt, json_fields::readDate(reader, "updatedAt", dates));
  return value;
}

Json SummaryMeetingInfo::toJson(DateCoding dates) const {
  Json object = Json::object();
  object["startedAt"] = json_fields::encodeDate(startedAt, dates);
  putOptional(object, "title", title);
  putOptional(object, "attendees", attendees);
  return object;
}

platform::Result<SummaryMeetingInfo, DecodingError> SummaryMeetingInfo::fromJson(const Json& object, DateCoding dates) {
  ObjectReader reader(object, "SummaryMeetingInfo");
  SummaryMeetingInfo value;
  OSTREL_DECODE(value.startedAt, json_fields::readDate(reader, "startedAt", dates));
  OSTREL_DECODE(value.title, reader.optionalString("title"));
  OSTREL_DECODE(value.attendees, json_fields::readOptionalStrings(reader, "attendees"));
  return value;
}

Json RecordingMeta::toJson() const {
  constexpr DateCoding iso = DateCoding::iso8601;
  Json object = Json::object();
  object["id"] = id;
  object["title"] = title;
  object["createdAt"] = json_fields::encodeDate(createdAt, iso);
  object["duration"] = duration;
  object["status"] = status;
  putOptional(object, "transcriptionOutcome", transcriptionOutcome);
  putOptional(object, "stopReason", stopReason);
  putOptional(object, "diarizationOutcome", diarizationOutcome);
  putOptional(object, "speakerOffsetSeconds", speakerOffsetSeconds);
  putOptional(object, "summaryOutcome", summaryOutcome);
  putOptional(object, "contextNotes", contextNotes);
  putOptional(object, "contextTerms", contextTerms);
  putOptional(object, "summaryContextTerms", summaryContextTerms);
  putOptional(object, "meetingNotes", meetingNotes);
  putOptional(object, "summaryMeetingNotes", summaryMeetingNotes);
  putOptional(object, "recoveryState", recoveryState);
  putOptional(object, "meetMeetingCode", meetMeetingCode);
  putOptional(object, "attendeeNames", attendeeNames);
  putOptional(object, "summaryStyle", summaryStyle);
  if (drivePublish) object["drivePublish"] = drivePublish->toJson(iso);
  putOptional(object, "driveStoredAccount", driveStoredAccount);
  putOptional(object, "continuationTargetID", continuationTargetID);
  putOptional(object, "continuationOrigin", continuationOrigin);
  putOptional(object, "audioCodec", audioCodec);
  if (audioDeletedAt) object["audioDeletedAt"] = json_fields::encodeDate(*audioDeletedAt, iso);
  if (titleSource) object["titleSource"] = std::string(rawValue(*titleSource));
  putOptional(object, "pendingDocumentOutcome", pendingDocumentOutcome);
  if (linkedEvent) object["linkedEvent"] = linkedEvent->toJson(iso);
  putOptional(object, "eventLinkSource", eventLinkSource);
  if (summaryMeetingInfo) object["summaryMeetingInfo"] = summaryMeetingInfo->toJson(iso);
  if (counterparty) object["counterparty"] = counterparty->toJson(iso);
  if (muteSpans) object["muteSpans"] = muteSpansToJson(*muteSpans);
  return object;
}

platform::Result<RecordingMeta, DecodingError> RecordingMeta::fromJson(const Json& object) {
  constexpr DateCoding iso = DateCoding::iso8601;
  if (!object.is_object()) return platform::fail(DecodingError{"Expected an object for RecordingMeta."});
  ObjectReader reader(object, "RecordingMeta");
  RecordingMeta meta;
  OSTREL_DECODE(meta.id, reader.string("id"));
  OSTREL_DECODE(meta.title, reader.string("title"));
  OSTREL_DECODE(meta.createdAt, json_fields::readDate(reader, "createdAt", iso));
  OSTREL_DECODE(meta.duration, reader.number("duration"));
  OSTREL_DECODE(meta.status, reader.string("status"));
  OSTREL_DECODE(meta.transcriptionOutcome, reader.optionalString("transcriptionOutcome"));
  OSTREL_DECODE(meta.stopReason, reader.optionalString("stopReason"));
  OSTREL_DECODE(meta.diarizationOutcome, reader.optionalString("diarizationOutcome"));
  OSTREL_DECODE(meta.speakerOffsetSeconds, reader.optionalNumber("speakerOffsetSeconds"));
  OSTREL_DECODE(meta.summaryOutcome, reader.optionalString("summaryOutcome"));
  OSTREL_DECODE(meta.contextNotes, reader.optionalString("contextNotes"));
  OSTREL_DECODE(meta.contextTerms, json_fields::readOptionalStrings(reader, "contextTerms"));
  OSTREL_DECODE(meta.summaryContextTerms, json_fields::readOptionalStrings(reader, "summaryContextTerms"));
  OSTREL_DECODE(meta.meetingNotes, reader.optionalString("meetingNotes"));
  OSTREL_DECODE(meta.summaryMeetingNotes, reader.optionalString("summaryMeetingNotes"));
  OSTREL_DECODE(meta.recoveryState, reader.optionalString("recoveryState"));
  OSTREL_DECODE(meta.meetMeetingCode, reader.optionalString("meetMeetingCode"));
  OSTREL_DECODE(meta.attendeeNames, json_fields::readOptionalStrings(reader, "attendeeNames"));
  OSTREL_DECODE(meta.summaryStyle, reader.optionalString("summaryStyle"));
  OSTREL_DECODE(meta.drivePublish, json_fields::readOptionalObject<DrivePublishState>(
                                       reader, "drivePublish", [](const Json& o) { return DrivePublishState::fromJson(o); }));
  OSTREL_DECODE(meta.driveStoredAccount, reader.optionalString("driveStoredAccount"));
  OSTREL_DECODE(meta.continuationTargetID, reader.optionalString("continuationTargetID"));
  OSTREL_DECODE(meta.continuationOrigin, reader.optionalString("continuationOrigin"));
  OSTREL_DECODE(meta.audioCodec, reader.optionalString("audioCodec"));
  OSTREL_DECODE(meta.audioDeletedAt, json_fields::readOptionalDate(reader, "audioDeletedAt", iso));
  std::optional<std::string> titleSource;
  OSTREL_DECODE(titleSource, reader.optionalString("titleSource"));
  if (titleSource) {
    meta.titleSource = recordingTitleSourceFromRaw(*titleSource);
    if (!meta.titleSource) {
      return platform::fail(
          DecodingError{"Cannot initialize RecordingTitleSource from invalid String value " + *titleSource});
    }
  }
  OSTREL_DECODE(meta.pendingDocumentOutcome, reader.optionalString("pendingDocumentOutcome"));
  OSTREL_DECODE(meta.linkedEvent, json_fields::readOptionalObject<LinkedEventSnapshot>(
                                      reader, "linkedEvent", [](const Json& o) { return LinkedEventSnapshot::fromJson(o); }));
  OSTREL_DECODE(meta.eventLinkSource, reader.optionalString("eventLinkSource"));
  OSTREL_DECODE(meta.summaryMeetingInfo,
                json_fields::readOptionalObject<SummaryMeetingInfo>(
                    reader, "summaryMeetingInfo", [](const Json& o) { return SummaryMeetingInfo::fromJson(o); }));
  OSTREL_DECODE(meta.counterparty, json_fields::readOptionalObject<CounterpartyMeta>(
                                       reader, "counterparty", [](const Json& o) { return CounterpartyMeta::fromJson(o); }));
  OSTREL_DECODE(meta.muteSpans, json_fields::readOptionalObjects<MuteSpan>(reader, "muteSpans", MuteSpan::fromJson));
  return meta;
}

platform::Result<std::string, LibraryFileError> encodeRecordingMeta(const RecordingMeta& meta) {
  auto bytes = platform::json::JsonWriter().write(meta.toJson());
  if (!bytes) return platform::fail(LibraryFileError::encoding(bytes.error().message));
  return std::move(bytes).value();
}

platform::Result<RecordingMeta, DecodingError> decodeRecordingMeta(std::string_view bytes) {
  auto document = platform::json::parseDocument(bytes);
  if (!document) return platform::fail(std::move(document).error());
  return RecordingMeta::fromJson(*document);
}

std::optional<RecordingMeta> readRecordingMeta(const std::string& id, bool* idRepaired) {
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
    static const platform::log::Logger logger("RecordingMeta");
    logger.warning("meta.json in folder " + id + " names the recording \"" + meta->id +
                   "\"; taking the folder's name");
    meta->id = id;
    if (idRepaired) *idRepaired = true;
  }
  return std::move(meta).value();
}

std::vector<std::string> recordingIDsWhere(const std::vector<std::string>& ids,
                                           const std::function<bool(const RecordingMeta&)>& wanted) {
  std::vector<std::string> found;
  for (const std::string& id : ids) {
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
  if (*bytes == written) return {};
  written.clear();
  auto replaced = platform::fs::AtomicFile::write(recordingFileURL(meta.id, recording_files::kMeta), *bytes, recordFileAccess());
  if (!replaced) return platform::fail(LibraryFileError::write(std::move(replaced).error()));
  written = std::move(bytes).value();
  return {};
}

bool updateRecordingMeta(const std::string& id, const RecordingMetaTransform& transform) {
  auto meta = readRecordingMeta(id);
  if (!meta) return false;
  transform(*meta);
  return writeRecordingMeta(*meta).hasValue();
}

bool updateRecordingMetaKeepingModificationDate(const std::string& id, const RecordingMetaTransform& transform) {
  const auto path = recordingFileURL(id, recording_files::kMeta);
  auto before = platform::fs::FileInfo::of(path);
  std::optional<double> modified;
  if (before && before->exists) modified = before->modificationTime;
  if (!updateRecordingMeta(id, transform)) return false;
  if (modified) (void)platform::fs::AtomicFile::setModificationTime(path, *modified);
  return true;
}

bool setSpeakerOffsetInMeta(const std::string& id, double seconds) {
  return updateRecordingMeta(id, [seconds](RecordingMeta& meta) { meta.speakerOffsetSeconds = seconds; });
}

bool setCounterpartyNameInMeta(const std::string& id, const std::optional<std::string>& name) {
  return updateRecordingMetaKeepingModificationDate(id, [&name](RecordingMeta& meta) {
    if (meta.counterparty) meta.counterparty->name = name;
  });
}

}  // namespace ostrel
