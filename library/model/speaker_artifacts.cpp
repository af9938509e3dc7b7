/*
 * Stores a diarization run and the user's edits to it as two JSON files, and keeps both tied to
 * the audio by a fingerprint. Decoding goes through a reader that collects failures in one flag,
 * so a file is taken whole or not at all. Edits refer to speakers by stable identifiers, which are
 * created from the run's clusters the first time a ref is touched. When the audio file is
 * replaced, the run is rebound first and the edits follow if they carried the run's former
 * fingerprint.
 */
#include "library/model/speaker_artifacts.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "library/model/json_file.h"
#include "library/model/sidecar_writers.h"
#include "library/model/storage_locations.h"
#include "platform/crypto/random.h"
#include "platform/crypto/sha256.h"
#include "platform/json/json_reading.h"
#include "platform/json/json_writer.h"

namespace ostrel {

using platform::json::Json;

std::string_view diarizationAudioSourceName(DiarizationAudioSource source) {
  return source == DiarizationAudioSource::mic ? "mic" : "speaker";
}

// The match is exact and case-sensitive; unknown text gives nothing, and the caller decides
// whether that is an error.
std::optional<DiarizationAudioSource> diarizationAudioSourceFromName(std::string_view name) {
  if (name == "speaker") return DiarizationAudioSource::speaker;
  if (name == "mic") return DiarizationAudioSource::mic;
  return std::nullopt;
}

namespace {

// Strict members: present with their type, or the whole file is unreadable. Lenient
// members: absent, null or of another type read as the default.
struct Members {
  // Held by reference, so the JSON object must outlive this reader.
  const Json& object;
  // Readers clear this flag and none sets it again. Decoders can therefore read every member first
  // and test once at the end; until that test, the values may be mere placeholders.
  bool ok = true;

  // Null is treated like a missing key, so strict readers refuse it and lenient ones fall back to
  // their default.
  const Json* find(const char* key) const {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
  }
  double number(const char* key) {
    const Json* value = find(key);
    // The comma expression clears the flag and then returns the placeholder after it.
    if (value == nullptr || !value->is_number()) return ok = false, 0.0;
    return value->get<double>();
  }
  std::string string(const char* key) {
    const Json* value = find(key);
    if (value == nullptr || !value->is_string()) return ok = false, std::string();
    return value->get<std::string>();
  }
  std::vector<float> floats(const char* key) {
    const Json* value = find(key);
    if (value == nullptr || !value->is_array()) return ok = false, std::vector<float>();
    std::vector<float> list;
    list.reserve(value->size());
    for (const Json& item : *value) {
      // A number no float holds would be written back as infinity, which no writer takes.
      if (!item.is_number() || !(std::fabs(item.get<double>()) <= std::numeric_limits<float>::max())) {
        // The test above is a negated <= so that NaN, which fails every such comparison, is
        // refused too. For example 3e38 passes and 1e39 does not.
        return ok = false, std::vector<float>();
      }
      list.push_back(item.get<float>());
    }
    return list;
  }
  std::vector<std::string> strings(const char* key) {
    const Json* value = find(key);
    if (value == nullptr || !value->is_array()) return ok = false, std::vector<std::string>();
    std::vector<std::string> list;
    for (const Json& item : *value) {
      if (!item.is_string()) return ok = false, std::vector<std::string>();
      list.push_back(item.get<std::string>());
    }
    return list;
  }

  // Lenient forms: a key that is there must still have a usable type (a decoder that
  // defaults only missing keys), so a mistyped member fails like a strict one.
  template <typename T, typename Read>
  T lenient(const char* key, T fallback, Read read) {
    // The fallback covers a missing or null key. Anything else goes to the strict reader, so a
    // runID of 5 clears the flag instead of reading as empty.
    if (find(key) == nullptr) return fallback;
    return (this->*read)(key);
  }
  std::optional<std::string> optionalString(const char* key) {
    if (find(key) == nullptr) return std::nullopt;
    return string(key);
  }
  std::optional<double> optionalNumber(const char* key) {
    if (find(key) == nullptr) return std::nullopt;
    return number(key);
  }
  long long version() {
    const Json* value = find("version");
    if (value == nullptr) return 1;
    // The JSON library keeps 2 and 2.0 as different kinds of number, so a version written as 2.0
    // fails here.
    if (!value->is_number_integer()) return ok = false, 1;
    return value->get<long long>();
  }
  DiarizationAudioSource source() {
    const Json* value = find("audioSource");
    if (value == nullptr) return DiarizationAudioSource::speaker;
    // The string test must come first, because get_ref throws on a value of another type.
    auto parsed = value->is_string() ? diarizationAudioSourceFromName(value->get_ref<const std::string&>()) : std::nullopt;
    if (!parsed) return ok = false, DiarizationAudioSource::speaker;
    return *parsed;
  }
  // Decodes an array of objects, with a missing key giving an empty list. Each item is decoded
  // with its own reader and flag, so its failure comes back as nothing and is carried into this
  // flag here: one bad item makes the whole file unreadable.
  template <typename T, typename Decode>
  std::vector<T> list(const char* key, Decode decode) {
    const Json* value = find(key);
    if (value == nullptr) return {};
    if (!value->is_array()) return ok = false, std::vector<T>();
    std::vector<T> items;
    items.reserve(value->size());
    for (const Json& item : *value) {
      std::optional<T> decoded = item.is_object() ? decode(item) : std::nullopt;
      if (!decoded) return ok = false, std::vector<T>();
      items.push_back(std::move(*decoded));
    }
    return items;
  }
};

// Widening a float to double is exact, so the stored number converts back to the same float.
Json floatsJson(const std::vector<float>& values) {
  Json list = Json::array();
  for (float value : values) list.push_back(double(value));
  return list;
}

std::optional<SpeakerCluster> decodeCluster(const Json& json) {
  Members m{json};
  // Values fill the struct by position, and braces evaluate them left to right. Reordering the
  // struct's fields without this list could silently swap two doubles.
  SpeakerCluster cluster{m.string("ref"), m.number("durationSeconds"), m.floats("centroid"),
                         m.number("meanCentroidSimilarity")};
  if (!m.ok) return std::nullopt;
  return cluster;
}

std::optional<SpeakerSpanRecord> decodeSpan(const Json& json) {
  Members m{json};
  SpeakerSpanRecord span{m.string("ref"), m.number("startSeconds"), m.number("endSeconds"), m.number("qualityScore"),
                         m.number("centroidSimilarity")};
  if (!m.ok) return std::nullopt;
  return span;
}

// Unlike clusters and spans, an identity may lack any member: {} decodes to an empty stableID and
// centroid with no match. A member that is present must still have its type.
std::optional<SpeakerIdentity> decodeIdentity(const Json& json) {
  Members m{json};
  SpeakerIdentity identity;
  identity.stableID = m.lenient("stableID", std::string(), &Members::string);
  identity.displayName = m.optionalString("displayName");
  identity.centroid = m.lenient("centroid", std::vector<float>(), &Members::floats);
  identity.matchedRef = m.optionalString("matchedRef");
  identity.matchedSimilarity = m.optionalNumber("matchedSimilarity");
  if (!m.ok) return std::nullopt;
  return identity;
}

std::optional<SpeakerMerge> decodeMerge(const Json& json) {
  Members m{json};
  SpeakerMerge merge{m.string("into"), m.strings("from")};
  if (!m.ok) return std::nullopt;
  return merge;
}

std::optional<SpeakerSpanOverride> decodeOverride(const Json& json) {
  Members m{json};
  SpeakerSpanOverride value{m.number("startSeconds"), m.number("endSeconds"), m.string("stableID")};
  if (!m.ok) return std::nullopt;
  return value;
}

}  // namespace

Json SpeakersArtifact::toJson() const {
  Json clusterList = Json::array();
  for (const SpeakerCluster& cluster : clusters) {
    clusterList.push_back({{"ref", cluster.ref},
                           {"durationSeconds", cluster.durationSeconds},
                           {"centroid", floatsJson(cluster.centroid)},
                           {"meanCentroidSimilarity", cluster.meanCentroidSimilarity}});
  }
  Json spanList = Json::array();
  for (const SpeakerSpanRecord& span : spans) {
    spanList.push_back({{"ref", span.ref},
                        {"startSeconds", span.startSeconds},
                        {"endSeconds", span.endSeconds},
                        {"qualityScore", span.qualityScore},
                        {"centroidSimilarity", span.centroidSimilarity}});
  }
  return {{"version", version},
          {"audioSource", diarizationAudioSourceName(audioSource)},
          {"runID", runID},
          {"engine", engine},
          {"clusteringThreshold", clusteringThreshold},
          {"modelFingerprint", modelFingerprint},
          {"audioFingerprint", audioFingerprint},
          {"clusters", std::move(clusterList)},
          {"spans", std::move(spanList)}};
}

// An empty object is a valid run: version 1, the speaker track, empty strings and lists. Failure
// comes from a mistyped member, an unknown track name or a bad list item.
std::optional<SpeakersArtifact> SpeakersArtifact::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  Members m{object};
  SpeakersArtifact run;
  run.version = m.version();
  run.audioSource = m.source();
  run.runID = m.lenient("runID", std::string(), &Members::string);
  run.engine = m.lenient("engine", std::string(), &Members::string);
  run.clusteringThreshold = m.lenient("clusteringThreshold", 0.0, &Members::number);
  run.modelFingerprint = m.lenient("modelFingerprint", std::string(), &Members::string);
  run.audioFingerprint = m.lenient("audioFingerprint", std::string(), &Members::string);
  run.clusters = m.list<SpeakerCluster>("clusters", decodeCluster);
  run.spans = m.list<SpeakerSpanRecord>("spans", decodeSpan);
  if (!m.ok) return std::nullopt;
  return run;
}

std::optional<SpeakersArtifact> SpeakersArtifact::load(const std::string& recordingID) {
  auto object = readJSONObjectFile(recordingFileURL(recordingID, recording_files::kSpeakers), recordFileAccess());
  return object ? fromJson(*object) : std::nullopt;
}

platform::Result<void, LibraryFileError> SpeakersArtifact::write(const std::string& recordingID) const {
  return writeRecordingFile(toJson(), recordingID, recording_files::kSpeakers, platform::json::WriteOptions{});
}

SpeakerEditsArtifact SpeakerEditsArtifact::fresh(const SpeakersArtifact& run) {
  SpeakerEditsArtifact edits;
  // Set explicitly because a default-constructed value, like a file without a version, has version
  // 1.
  edits.version = 2;
  edits.audioSource = run.audioSource;
  edits.anchorRunID = run.runID;
  // Copied so that a later rebind can recognise these edits as belonging to the run's audio.
  edits.audioFingerprint = run.audioFingerprint;
  return edits;
}

// Returns an index because adding an identity may reallocate the vector and invalidate references
// into it. An index stays valid as further identities are appended.
std::size_t SpeakerEditsArtifact::identityIndex(const std::string& ref, const SpeakersArtifact& run) {
  for (std::size_t i = 0; i < identities.size(); ++i) {
    if (identities[i].key() == ref) return i;
  }
  SpeakerIdentity identity;
  identity.stableID = "id-" + platform::crypto::randomUUIDString();
  // A ref without a cluster in the run still gets an identity, with an empty centroid.
  for (const SpeakerCluster& cluster : run.clusters) {
    if (cluster.ref == ref) {
      identity.centroid = cluster.centroid;
      break;
    }
  }
  // This makes key() return ref, so the next lookup finds this identity instead of creating
  // another.
  identity.matchedRef = ref;
  identity.matchedSimilarity = 1.0;
  identities.push_back(std::move(identity));
  return identities.size() - 1;
}

void SpeakerEditsArtifact::reassignSpan(const SpeakersArtifact& run, const std::string& ref, double speakerOffset,
                                        double start, double end) {
  // Overrides store the stable identifier rather than the ref. The lookup may add an identity, so
  // even a first reassignment has one to point to.
  const std::string stableID = identities[identityIndex(ref, run)].stableID;
  // Shifts transcript times onto the track's own time base: with an offset of 2, a span from 12 to
  // 15 is stored as 10 to 13. Mic times are kept as given.
  if (run.audioSource == DiarizationAudioSource::speaker) {
    start -= speakerOffset;
    end -= speakerOffset;
  }
  // Runs after the shift so that both sides are on the same time base. Just an override with
  // exactly equal bounds is replaced; one that merely overlaps stays.
  std::erase_if(spanOverrides,
                [&](const SpeakerSpanOverride& o) { return o.startSeconds == start && o.endSeconds == end; });
  spanOverrides.push_back({start, end, stableID});
}

void SpeakerEditsArtifact::merge(const SpeakersArtifact& run, const std::string& fromRef, const std::string& intoRef) {
  // Both identifiers are copied out, since the second lookup may grow the vector and would leave a
  // reference from the first dangling.
  const std::string from = identities[identityIndex(fromRef, run)].stableID;
  const std::string into = identities[identityIndex(intoRef, run)].stableID;
  for (SpeakerMerge& record : merges) {
    // Merges into one target share a record: A into C, then B into C, gives one record with from
    // holding A and B. Repeating a merge adds nothing.
    if (record.into != into) continue;
    if (std::find(record.from.begin(), record.from.end(), from) == record.from.end()) record.from.push_back(from);
    return;
  }
  merges.push_back({into, {from}});
}

// Unset optional members are left out instead of written as null; decoding reads both forms as
// nothing.
Json SpeakerEditsArtifact::toJson() const {
  Json identityList = Json::array();
  for (const SpeakerIdentity& identity : identities) {
    Json object = {{"stableID", identity.stableID}, {"centroid", floatsJson(identity.centroid)}};
    if (identity.displayName) object["displayName"] = *identity.displayName;
    if (identity.matchedRef) object["matchedRef"] = *identity.matchedRef;
    if (identity.matchedSimilarity) object["matchedSimilarity"] = *identity.matchedSimilarity;
    identityList.push_back(std::move(object));
  }
  Json mergeList = Json::array();
  for (const SpeakerMerge& merge : merges) mergeList.push_back({{"into", merge.into}, {"from", merge.from}});
  Json overrideList = Json::array();
  for (const SpeakerSpanOverride& o : spanOverrides) {
    overrideList.push_back({{"startSeconds", o.startSeconds}, {"endSeconds", o.endSeconds}, {"stableID", o.stableID}});
  }
  return {{"version", version},
          {"audioSource", diarizationAudioSourceName(audioSource)},
          {"anchorRunID", anchorRunID},
          {"audioFingerprint", audioFingerprint},
          {"identities", std::move(identityList)},
          {"merges", std::move(mergeList)},
          {"spanOverrides", std::move(overrideList)}};
}

std::optional<SpeakerEditsArtifact> SpeakerEditsArtifact::fromJson(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  Members m{object};
  SpeakerEditsArtifact edits;
  edits.version = m.version();
  edits.audioSource = m.source();
  edits.anchorRunID = m.lenient("anchorRunID", std::string(), &Members::string);
  edits.audioFingerprint = m.lenient("audioFingerprint", std::string(), &Members::string);
  edits.identities = m.list<SpeakerIdentity>("identities", decodeIdentity);
  edits.merges = m.list<SpeakerMerge>("merges", decodeMerge);
  edits.spanOverrides = m.list<SpeakerSpanOverride>("spanOverrides", decodeOverride);
  if (!m.ok) return std::nullopt;
  return edits;
}

std::optional<SpeakerEditsArtifact> SpeakerEditsArtifact::load(const std::string& recordingID) {
  auto object = readJSONObjectFile(recordingFileURL(recordingID, recording_files::kSpeakerEdits), recordFileAccess());
  return object ? fromJson(*object) : std::nullopt;
}

platform::Result<void, LibraryFileError> SpeakerEditsArtifact::write(const std::string& recordingID) const {
  return writeRecordingFile(toJson(), recordingID, recording_files::kSpeakerEdits, platform::json::WriteOptions{});
}

void rebindSpeakerArtifactsAfterTranscode(const std::string& recordingID, const std::filesystem::path& newTrack,
                                          DiarizationAudioSource source) {
  // If the new track cannot be read, both files keep their old fingerprint.
  if (const auto fingerprint = audioFingerprint(newTrack)) {
    rebindSpeakerArtifactsToFingerprint(recordingID, *fingerprint, source);
  }
}

void rebindSpeakerArtifactsToFingerprint(const std::string& recordingID, const std::string& fingerprint,
                                         DiarizationAudioSource source) {
  auto run = SpeakersArtifact::load(recordingID);
  // Stops when there is no readable run, when the run belongs to the other track, or when it
  // already carries this fingerprint. In each case the edits are not looked at either.
  if (!run || run->audioSource != source || run->audioFingerprint == fingerprint) return;
  // Saved before the overwrite, because the edits below are matched against the run's former
  // fingerprint.
  const std::string previous = run->audioFingerprint;
  run->audioFingerprint = fingerprint;
  (void)run->write(recordingID);
  auto edits = SpeakerEditsArtifact::load(recordingID);
  if (!edits || edits->audioFingerprint != previous) return;
  edits->audioFingerprint = fingerprint;
  (void)edits->write(recordingID);
}

// At most 128 KiB is hashed however large the file is, and the exact size is part of the text, so
// files of different sizes get different fingerprints.
std::optional<std::string> audioFingerprint(const std::filesystem::path& fileURL) {
  constexpr std::uint64_t kWindow = 65536;
  std::ifstream in(fileURL, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // tellg gives -1 on failure, which must be caught before the cast to unsigned would turn it into
  // a huge size.
  if (!in || end < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(end);
  platform::crypto::Sha256 sha;
  // Sized to the smaller of file and window, so a short file is hashed whole by one read.
  std::string buffer(std::size_t(std::min(size, kWindow)), '\0');
  auto feed = [&](std::uint64_t offset) {
    in.seekg(std::streamoff(offset));
    in.read(buffer.data(), std::streamsize(buffer.size()));
    // A short read, for example because the file shrank meanwhile, gives no fingerprint rather
    // than one over stale buffer bytes.
    if (!in || std::uint64_t(in.gcount()) != buffer.size()) return false;
    sha.update(buffer);
    return true;
  };
  // An empty file skips both reads and still gets a fingerprint: "0-" and the hash of no bytes.
  if (!buffer.empty() && !feed(0)) return std::nullopt;
  // The windows overlap below 128 KiB: with 100000 bytes the second starts at 34464, so the bytes
  // from there to 65535 are hashed twice. Changing this would alter the fingerprints of such files
  // and unbind stored ones.
  if (size > kWindow && !feed(size - kWindow)) return std::nullopt;
  return std::to_string(size) + "-" + platform::crypto::hexText(sha.finish());
}

}  // namespace ostrel
