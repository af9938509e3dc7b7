#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transcription/live/live_transcript.h"

namespace ostrel {

// What the live transcript list shows of the live transcript.
namespace LiveTranscriptRules {

struct VolatileRow {
  TranscriptChannel channel = TranscriptChannel::mic;
  std::string text;
  bool operator==(const VolatileRow&) const = default;
};
// The microphone's, then the speaker's non-empty text; the mixed text is never shown.
std::vector<VolatileRow> volatileRows(const std::map<TranscriptChannel, std::string>& volatileByChannel);
// "文字起こしを待っています…" only while both lists are empty.
bool showsWaitingPlaceholder(const std::vector<LiveTranscriptEntry>& committed, const std::vector<VolatileRow>& rows);

struct ChannelLabel {
  std::string text;
  std::string color;
  bool operator==(const ChannelLabel&) const = default;
};
// "自分" in blue and "相手" in teal, only for recordings with a system-audio track.
std::optional<ChannelLabel> label(TranscriptChannel channel, bool hasSpeaker);

}  // namespace LiveTranscriptRules

// Following the newest line: more than 48 points up from the end stops it, back within 48
// resumes it; while following, growth keeps the view at the end.
namespace LiveScrollPin {

inline constexpr double kPinDistance = 48;

struct Metrics {
  double distanceFromBottom = 0;
  double contentHeight = 0;
  bool operator==(const Metrics&) const = default;
};
Metrics metrics(double contentHeight, double contentOffset, double containerHeight);

struct Update {
  bool pinned = true;
  // Scroll to the bottom anchor in a later main-thread turn.
  bool scrollToBottom = false;
  bool operator==(const Update&) const = default;
};
Update updatePin(bool pinned, const Metrics& before, const Metrics& after);

}  // namespace LiveScrollPin

// The rows of the live transcript list: one per committed entry, then one per volatile
// row. A commit inserts one row where it landed instead of rebuilding the list.
class LiveTranscriptListModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
  Q_PROPERTY(bool showsWaitingPlaceholder READ showsWaitingPlaceholder NOTIFY countChanged)

 public:
  enum Role { TextRole = Qt::UserRole + 1, LabelRole, LabelColorRole, VolatileRole };

  LiveTranscriptListModel(LiveTranscript& live, std::function<bool()> hasSpeaker, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  bool showsWaitingPlaceholder() const;
  // The recording's system-audio track came or went: labels are redrawn.
  void hasSpeakerChanged();

 Q_SIGNALS:
  void countChanged();
  // The number of committed entries or the volatile rows changed.
  void contentChanged();

 private:
  void committedChanged();
  void volatileChanged();

  LiveTranscript& live_;
  std::function<bool()> hasSpeaker_;
  std::vector<std::int64_t> ids_;
  std::vector<LiveTranscriptRules::VolatileRow> volatile_;
};

}  // namespace ostrel
