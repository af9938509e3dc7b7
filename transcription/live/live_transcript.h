#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "library/model/transcript_segment.h"

namespace ostrel {

// One committed segment of the running recording; `id` is its commit number.
struct LiveTranscriptEntry {
  std::int64_t id = 0;
  TranscriptSegment segment;

  bool operator==(const LiveTranscriptEntry&) const = default;
};

// The transcript of the recording in progress, shared by both live transcription services
// and read by the live screens. Main thread only; one object for the recorder's life,
// emptied by reset() at each start.
class LiveTranscript : public QObject {
  Q_OBJECT

 public:
  using OffsetProvider = std::function<double()>;

  explicit LiveTranscript(QObject* parent = nullptr);

  const std::map<TranscriptChannel, std::string>& volatileByChannel() const { return volatileByChannel_; }
  const std::vector<LiveTranscriptEntry>& committedSegments() const { return committedSegments_; }
  const std::string& detectedLocale() const { return detectedLocale_; }
  std::optional<TranscriptChannel> lastVolatileChannel() const { return lastVolatileChannel_; }
  std::int64_t nextEntryID() const { return nextEntryID_; }
  const OffsetProvider& speakerOffsetProvider() const { return speakerOffsetProvider_; }

  // Whole-value assignments notify only on a change.
  void setVolatileByChannel(std::map<TranscriptChannel, std::string> table);
  void setCommittedSegments(std::vector<LiveTranscriptEntry> entries);
  void setDetectedLocale(std::string locale);
  void setLastVolatileChannel(std::optional<TranscriptChannel> channel);
  void setNextEntryID(std::int64_t id);
  // Cannot be compared: always notifies.
  void setSpeakerOffsetProvider(OffsetProvider provider);
  // An in-place edit of one channel's text: always notifies.
  void setVolatileText(TranscriptChannel channel, std::string text);

  // Adds a final segment as the next entry, in start order after equal starts; a speaker
  // segment is first moved by the offset provider, read at each commit.
  void commit(const TranscriptSegment& segment);
  void reset();

 Q_SIGNALS:
  void volatileByChannelChanged();
  void committedSegmentsChanged();
  void detectedLocaleChanged();
  void lastVolatileChannelChanged();
  void nextEntryIDChanged();

 private:
  void insertCommitted(LiveTranscriptEntry entry);

  std::map<TranscriptChannel, std::string> volatileByChannel_;
  std::vector<LiveTranscriptEntry> committedSegments_;
  std::string detectedLocale_ = "ja-JP";
  std::optional<TranscriptChannel> lastVolatileChannel_;
  std::int64_t nextEntryID_ = 0;
  OffsetProvider speakerOffsetProvider_;
};

}  // namespace ostrel
