#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/core/date.h"
#include "platform/core/result.h"
#include "platform/json/json_reading.h"

namespace vantrel {

// The wall clock the speaker records stamp their changes with unless a caller gives another.
const platform::Clock& speakerClock();

// A fresh random v4 UUID in its canonical upper-case 36-character form.
std::string randomUuidText();
// The canonical upper-case form of a UUID text, or nullopt when it is not one.
std::optional<std::string> canonicalUuidText(const std::string& text);

// The shortest decimal text that reads back as the same float, with at least one digit after
// the point ("4.0", "0.35", "inf").
std::string floatText(float value);

// A signed 64-bit decimal: an optional single "+" or "-", then ASCII digits only, no overflow.
std::optional<std::int64_t> parseNumericId(const std::string& text);

// One segment's embedding in a speaker's history.
struct RawEmbedding {
  // Normalises the embedding.
  RawEmbedding(std::string segmentId, const std::vector<float>& embedding, platform::Date timestamp);

  std::string segmentId;
  std::vector<float> embedding;
  platform::Date timestamp;

  platform::json::Json toJson() const;
  // Values are kept as stored: nothing is normalised.
  static platform::Result<RawEmbedding, platform::json::DecodingError> fromJson(const platform::json::Json& json);

 private:
  RawEmbedding() = default;
};

struct SendableSpeaker {
  std::int64_t id = 0;
  std::string name;
  float duration = 0;
  std::vector<float> mainEmbedding;
  platform::Date createdAt;
  platform::Date updatedAt;

  std::string displayName() const;
  bool operator==(const SendableSpeaker& other) const { return id == other.id && name == other.name; }
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// One known voice: its main embedding and a bounded history of segment embeddings.
class Speaker {
 public:
  static constexpr std::size_t kMaxRawEmbeddings = 50;

  Speaker(std::optional<std::string> id, std::optional<std::string> name, const std::vector<float>& currentEmbedding,
          float duration = 0, std::optional<platform::Date> createdAt = std::nullopt,
          std::optional<platform::Date> updatedAt = std::nullopt, bool isPermanent = false,
          const platform::Clock& clock = speakerClock());

  std::string id;
  std::string name;
  std::vector<float> currentEmbedding;
  float duration = 0;
  platform::Date createdAt;
  platform::Date updatedAt;
  std::int64_t updateCount = 1;
  std::vector<RawEmbedding> rawEmbeddings;
  bool isPermanent = false;

  void addRawEmbedding(const RawEmbedding& entry, const platform::Clock& clock = speakerClock());
  void recalculateMainEmbedding(const platform::Clock& clock = speakerClock());
  void updateMainEmbedding(float duration, const std::vector<float>& embedding, const std::string& segmentId,
                           float alpha, const platform::Clock& clock = speakerClock());
  void mergeWith(const Speaker& other, const std::optional<std::string>& newName = std::nullopt,
                 const platform::Clock& clock = speakerClock());
  std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId,
                                                 const platform::Clock& clock = speakerClock());
  SendableSpeaker toSendable() const;

  // Identity is the id alone.
  bool operator==(const Speaker& other) const { return id == other.id; }

  platform::json::Json toJson() const;
  // Every key is required; values are kept exactly as stored.
  static platform::Result<Speaker, platform::json::DecodingError> fromJson(const platform::json::Json& json);

 private:
  Speaker() = default;
};

// The energy test of embeddings that enter a history: a sum of squares strictly above 0.01.
bool hasSpeakerEnergy(const std::vector<float>& embedding);

}  // namespace vantrel

template <>
struct std::hash<vantrel::Speaker> {
  std::size_t operator()(const vantrel::Speaker& speaker) const noexcept { return std::hash<std::string>()(speaker.id); }
};

template <>
struct std::hash<vantrel::SendableSpeaker> {
  std::size_t operator()(const vantrel::SendableSpeaker& speaker) const noexcept {
    return std::hash<std::int64_t>()(speaker.id);
  }
};
