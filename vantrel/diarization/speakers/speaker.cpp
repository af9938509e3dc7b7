/*
 * Holds the record of one voice and converts it to and from JSON. New segments enter through
 * updateMainEmbedding, which hands them to addRawEmbedding, which in turn has
 * recalculateMainEmbedding rebuild currentEmbedding from the history; mergeWith and
 * removeRawEmbedding use the same rebuild. Code that edits rawEmbeddings directly must call the
 * rebuild itself if currentEmbedding is to follow. Embeddings are normalised on construction but
 * read back from JSON untouched, so a saved record returns as it was.
 */
#include "vantrel/diarization/speakers/speaker.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/clock/system_clock.h"
#include "platform/crypto/random.h"
#include "vantrel/diarization/offline_reconstruction.h"

namespace vantrel {

namespace {

using platform::json::DecodingError;
using platform::json::Json;
using platform::json::ObjectReader;

platform::Date nowOf(const platform::Clock& clock) { return clock.date(); }

// An absent key and an explicit null give the same error. An empty array is accepted.
platform::Result<std::vector<float>, DecodingError> floatArray(const Json& object, const std::string& key) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return platform::fail(DecodingError{"missing key \"" + key + "\""});
  if (!member->is_array()) return platform::fail(DecodingError{"\"" + key + "\" is not an array"});
  std::vector<float> values;
  values.reserve(member->size());
  for (const auto& item : *member) {
    if (!item.is_number()) return platform::fail(DecodingError{"\"" + key + "\" holds a non-number"});
    values.push_back(static_cast<float>(item.get<double>()));
  }
  return values;
}

Json floatsJson(const std::vector<float>& values) {
  Json array = Json::array();
  for (float v : values) array.push_back(static_cast<double>(v));
  return array;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const platform::Clock& speakerClock() { return platform::SystemClock::shared(); }

std::string randomUuidText() { return platform::crypto::randomUUIDString(); }

// Checks only the length, the dashes at indexes 8, 13, 18 and 23 and the hex digits elsewhere;
// version and variant bits are not looked at.
std::optional<std::string> canonicalUuidText(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::string canonical(text);
  for (size_t i = 0; i < canonical.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash) {
      if (canonical[i] != '-') return std::nullopt;
      continue;
    }
    if (hexValue(canonical[i]) < 0) return std::nullopt;
    if (canonical[i] >= 'a' && canonical[i] <= 'f') canonical[i] = static_cast<char>(canonical[i] - 'a' + 'A');
  }
  return canonical;
}

std::string floatText(float value) {
  // Handled before to_chars because "inf" holds neither a point nor an "e" and would otherwise
  // gain a ".0" below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // The shortest form of 4 is "4", which becomes "4.0"; an exponent form such as "1e+20" stays as
  // it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// from_chars rejects a leading plus, so the sign is taken off first and only a minus is put back.
// "+7" and "007" both give 7, while "-", "+-7" and "9223372036854775808" give nullopt.
std::optional<std::int64_t> parseNumericId(const std::string& text) {
  size_t position = 0;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }
  if (position == text.size()) return std::nullopt;
  for (size_t i = position; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // Parsed with the sign so that the most negative value fits.
  const std::string digits = (negative ? "-" : "") + text.substr(position);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool hasSpeakerEnergy(const std::vector<float>& embedding) {
  float sum = 0;
  for (float v : embedding) sum += v * v;
  return sum > 0.01f;
}

RawEmbedding::RawEmbedding(std::string segmentId, const std::vector<float>& embedding, platform::Date timestamp)
    : segmentId(std::move(segmentId)), embedding(l2Normalized(embedding)), timestamp(timestamp) {}

Json RawEmbedding::toJson() const {
  Json json = Json::object();
  json["segmentId"] = segmentId;
  json["embedding"] = floatsJson(embedding);
  json["timestamp"] = timestamp.referenceSeconds();
  return json;
}

platform::Result<RawEmbedding, DecodingError> RawEmbedding::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"RawEmbedding is not an object"});
  ObjectReader reader(json, "RawEmbedding");
  auto segment = reader.string("segmentId");
  if (!segment) return platform::fail(std::move(segment).error());
  auto canonical = canonicalUuidText(*segment);
  if (!canonical) return platform::fail(DecodingError{"\"segmentId\" is not a UUID"});
  auto embedding = floatArray(json, "embedding");
  if (!embedding) return platform::fail(std::move(embedding).error());
  auto timestamp = reader.referenceDate("timestamp");
  if (!timestamp) return platform::fail(std::move(timestamp).error());
  // Built through the private default constructor, since the public one would normalise the stored
  // values again.
  RawEmbedding entry;
  entry.segmentId = *canonical;
  entry.embedding = std::move(*embedding);
  entry.timestamp = *timestamp;
  return entry;
}

std::string SendableSpeaker::displayName() const { return name.empty() ? "Speaker #" + std::to_string(id) : name; }

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 const std::vector<float>& currentEmbedding, float duration, std::optional<platform::Date> createdAt,
                 std::optional<platform::Date> updatedAt, bool isPermanent, const platform::Clock& clock)
    : duration(duration), isPermanent(isPermanent) {
  // Read once, so that both dates match when neither is given. The id must be settled before the
  // name, which falls back to it.
  const platform::Date now = nowOf(clock);
  this->id = id ? std::move(*id) : randomUuidText();
  this->name = name ? std::move(*name) : this->id;
  this->currentEmbedding = l2Normalized(currentEmbedding);
  this->createdAt = createdAt.value_or(now);
  this->updatedAt = updatedAt.value_or(now);
}

// An entry without enough energy changes nothing at all, not even updatedAt. At 50 entries the
// front one makes room before the new one goes in at the back.
void Speaker::addRawEmbedding(const RawEmbedding& entry, const platform::Clock& clock) {
  if (!hasSpeakerEnergy(entry.embedding)) return;
  if (rawEmbeddings.size() >= kMaxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
  rawEmbeddings.push_back(entry);
  recalculateMainEmbedding(clock);
}

// The first entry fixes the dimension, and entries of another size are left out of the mean. An
// empty history returns early and keeps the present embedding, so removing the last entry does not
// erase the voice.
void Speaker::recalculateMainEmbedding(const platform::Clock& clock) {
  if (rawEmbeddings.empty()) return;
  const size_t dimension = rawEmbeddings.front().embedding.size();
  if (dimension == 0) return;
  std::vector<float> sum(dimension, 0.0f);
  size_t count = 0;
  for (const auto& entry : rawEmbeddings) {
    if (entry.embedding.size() != dimension) continue;
    for (size_t i = 0; i < dimension; ++i) sum[i] += entry.embedding[i];
    ++count;
  }
  // count is at least 1 here because the first entry matches its own dimension.
  for (float& v : sum) v /= static_cast<float>(count);
  currentEmbedding = l2Normalized(sum);
  updatedAt = nowOf(clock);
}

void Speaker::updateMainEmbedding(float addedDuration, const std::vector<float>& embedding,
                                  const std::string& segmentId, float alpha, const platform::Clock& clock) {
  // Tested before normalising, which would scale a faint vector up and hide how weak it was.
  if (!hasSpeakerEnergy(embedding)) return;
  const std::vector<float> normalized = l2Normalized(embedding);
  addRawEmbedding(RawEmbedding(segmentId, normalized, nowOf(clock)), clock);
  if (currentEmbedding.size() == normalized.size()) {
    std::vector<float> blended(normalized.size());
    // currentEmbedding is by now the mean that addRawEmbedding rebuilt with this segment in it.
    // With history (1, 0), new vector (0, 1) and alpha 0.9, the mean normalises to about (0.707,
    // 0.707), the blend is (0.636, 0.736) and the stored result about (0.654, 0.757).
    for (size_t i = 0; i < blended.size(); ++i) blended[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
    currentEmbedding = l2Normalized(blended);
  }
  duration += addedDuration;
  updatedAt = nowOf(clock);
  updateCount += 1;
}

// Histories are joined and durations and update counts added; other's currentEmbedding is not
// used, and this record keeps its id, createdAt and isPermanent.
void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& newName,
                        const platform::Clock& clock) {
  std::vector<RawEmbedding> combined = rawEmbeddings;
  combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
  if (combined.size() > kMaxRawEmbeddings) {
    // Newest first, so the cut keeps the latest 50: 40 plus 30 entries lose the 20 oldest. On
    // equal timestamps this record's entries stay ahead of other's.
    std::stable_sort(combined.begin(), combined.end(),
                     [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
    // RawEmbedding's default constructor is private, so resize needs a fill value to compile even
    // though shrinking never uses it.
    combined.resize(kMaxRawEmbeddings, combined.front());
  }
  rawEmbeddings = std::move(combined);
  duration += other.duration;
  if (newName) name = *newName;
  recalculateMainEmbedding(clock);
  // Needed because the rebuild returns without a stamp when both histories are empty.
  updatedAt = nowOf(clock);
  updateCount += other.updateCount;
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const std::string& segmentId, const platform::Clock& clock) {
  auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                            [&](const RawEmbedding& entry) { return entry.segmentId == segmentId; });
  if (found == rawEmbeddings.end()) return std::nullopt;
  // Copied first, as erase invalidates the iterator. Only the first entry with this id goes, and
  // the id is compared as exact text, including case.
  RawEmbedding removed = *found;
  rawEmbeddings.erase(found);
  recalculateMainEmbedding(clock);
  return removed;
}

SendableSpeaker Speaker::toSendable() const {
  SendableSpeaker sendable;
  if (auto numeric = parseNumericId(id)) {
    sendable.id = *numeric;
  } else {
    // The mask clears the top bit, so the id is never negative. std::hash promises equal results
    // only within one run of the program, so such an id should not be stored.
    sendable.id = static_cast<std::int64_t>(std::hash<std::string>()(id) & 0x7FFFFFFFFFFFFFFFull);
  }
  sendable.name = name;
  sendable.duration = duration;
  sendable.mainEmbedding = currentEmbedding;
  sendable.createdAt = createdAt;
  sendable.updatedAt = updatedAt;
  return sendable;
}

Json Speaker::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["name"] = name;
  json["currentEmbedding"] = floatsJson(currentEmbedding);
  json["duration"] = static_cast<double>(duration);
  json["createdAt"] = createdAt.referenceSeconds();
  json["updatedAt"] = updatedAt.referenceSeconds();
  json["updateCount"] = updateCount;
  Json history = Json::array();
  for (const auto& entry : rawEmbeddings) history.push_back(entry.toJson());
  json["rawEmbeddings"] = std::move(history);
  json["isPermanent"] = isPermanent;
  return json;
}

// Stops at the first bad key, and one bad history entry rejects the whole speaker. Fields are
// assigned directly so that the public constructor neither normalises the embedding nor fills in
// dates.
platform::Result<Speaker, DecodingError> Speaker::fromJson(const Json& json) {
  if (!json.is_object()) return platform::fail(DecodingError{"Speaker is not an object"});
  ObjectReader reader(json, "Speaker");
  Speaker speaker;
  auto id = reader.string("id");
  if (!id) return platform::fail(std::move(id).error());
  auto name = reader.string("name");
  if (!name) return platform::fail(std::move(name).error());
  auto embedding = floatArray(json, "currentEmbedding");
  if (!embedding) return platform::fail(std::move(embedding).error());
  auto duration = reader.number("duration");
  if (!duration) return platform::fail(std::move(duration).error());
  auto createdAt = reader.referenceDate("createdAt");
  if (!createdAt) return platform::fail(std::move(createdAt).error());
  auto updatedAt = reader.referenceDate("updatedAt");
  if (!updatedAt) return platform::fail(std::move(updatedAt).error());
  auto updateCount = reader.integer("updateCount");
  if (!updateCount) return platform::fail(std::move(updateCount).error());
  auto history = json.find("rawEmbeddings");
  if (history == json.end() || history->is_null()) return platform::fail(DecodingError{"missing key \"rawEmbeddings\""});
  if (!history->is_array()) return platform::fail(DecodingError{"\"rawEmbeddings\" is not an array"});
  for (const auto& item : *history) {
    auto entry = RawEmbedding::fromJson(item);
    if (!entry) return platform::fail(std::move(entry).error());
    speaker.rawEmbeddings.push_back(std::move(*entry));
  }
  auto permanent = reader.boolean("isPermanent");
  if (!permanent) return platform::fail(std::move(permanent).error());
  speaker.id = std::move(*id);
  speaker.name = std::move(*name);
  speaker.currentEmbedding = std::move(*embedding);
  speaker.duration = static_cast<float>(*duration);
  speaker.createdAt = *createdAt;
  speaker.updatedAt = *updatedAt;
  speaker.updateCount = *updateCount;
  speaker.isPermanent = *permanent;
  return speaker;
}

}  // namespace vantrel
