#include "ui/live/live_transcript_rows.h"

#include <algorithm>

namespace ostrel {

namespace LiveTranscriptRules {

std::vector<VolatileRow> volatileRows(const std::map<TranscriptChannel, std::string>& volatileByChannel) {
  std::vector<VolatileRow> rows;
  for (auto channel : {TranscriptChannel::mic, TranscriptChannel::speaker}) {
    auto it = volatileByChannel.find(channel);
    if (it != volatileByChannel.end() && !it->second.empty()) rows.push_back({channel, it->second});
  }
  return rows;
}

bool showsWaitingPlaceholder(const std::vector<LiveTranscriptEntry>& committed, const std::vector<VolatileRow>& rows) {
  return committed.empty() && rows.empty();
}

std::optional<ChannelLabel> label(TranscriptChannel channel, bool hasSpeaker) {
  if (!hasSpeaker) return std::nullopt;
  switch (channel) {
    case TranscriptChannel::mic: return ChannelLabel{"自分", "blue"};
    case TranscriptChannel::speaker: return ChannelLabel{"相手", "teal"};
    case TranscriptChannel::mixed: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace LiveTranscriptRules

namespace LiveScrollPin {

Metrics metrics(double contentHeight, double contentOffset, double containerHeight) {
  return {std::max(0.0, contentHeight - (contentOffset + containerHeight)), contentHeight};
}

Update updatePin(bool pinned, const Metrics& before, const Metrics& after) {
  const bool heightChanged = after.contentHeight != before.contentHeight;
  const bool nowPinned = after.distanceFromBottom <= kPinDistance || (heightChanged && pinned);
  return {nowPinned, heightChanged && nowPinned};
}

}  // namespace LiveScrollPin

LiveTranscriptListModel::LiveTranscriptListModel(LiveTranscript& live, std::function<bool()> hasSpeaker,
                                                 QObject* parent)
    : QAbstractListModel(parent), live_(live), hasSpeaker_(std::move(hasSpeaker)) {
  for (const auto& e : live_.committedSegments()) ids_.push_back(e.id);
  volatile_ = LiveTranscriptRules::volatileRows(live_.volatileByChannel());
  connect(&live_, &LiveTranscript::committedSegmentsChanged, this, &LiveTranscriptListModel::committedChanged);
  connect(&live_, &LiveTranscript::volatileByChannelChanged, this, &LiveTranscriptListModel::volatileChanged);
}

int LiveTranscriptListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(ids_.size() + volatile_.size());
}

QHash<int, QByteArray> LiveTranscriptListModel::roleNames() const {
  return {{TextRole, "text"}, {LabelRole, "label"}, {LabelColorRole, "labelColor"}, {VolatileRole, "isVolatile"}};
}

QVariant LiveTranscriptListModel::data(const QModelIndex& index, int role) const {
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= rowCount()) return {};
  const auto committedCount = static_cast<int>(ids_.size());
  const bool isVolatile = row >= committedCount;
  TranscriptChannel channel;
  const std::string* text;
  if (isVolatile) {
    const auto& v = volatile_[static_cast<std::size_t>(row - committedCount)];
    channel = v.channel;
    text = &v.text;
  } else {
    const auto& segment = live_.committedSegments()[static_cast<std::size_t>(row)].segment;
    channel = segment.channel;
    text = &segment.text;
  }
  auto label = LiveTranscriptRules::label(channel, hasSpeaker_ && hasSpeaker_());
  switch (role) {
    case TextRole: return QString::fromStdString(*text);
    case LabelRole: return label ? QString::fromStdString(label->text) : QString();
    case LabelColorRole: return label ? QString::fromStdString(label->color) : QString();
    case VolatileRole: return isVolatile;
    default: return {};
  }
}

bool LiveTranscriptListModel::showsWaitingPlaceholder() const { return ids_.empty() && volatile_.empty(); }

void LiveTranscriptListModel::hasSpeakerChanged() {
  if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {LabelRole, LabelColorRole});
}

void LiveTranscriptListModel::committedChanged() {
  const auto& entries = live_.committedSegments();
  const std::size_t oldCount = ids_.size();
  if (entries.size() == oldCount + 1) {
    // One commit: find where it landed; the other entries keep their order.
    std::size_t at = 0;
    while (at < oldCount && entries[at].id == ids_[at]) ++at;
    bool sameRest = true;
    for (std::size_t i = at; i < oldCount && sameRest; ++i) sameRest = entries[i + 1].id == ids_[i];
    if (sameRest) {
      beginInsertRows({}, static_cast<int>(at), static_cast<int>(at));
      ids_.insert(ids_.begin() + static_cast<std::ptrdiff_t>(at), entries[at].id);
      endInsertRows();
      Q_EMIT countChanged();
      Q_EMIT contentChanged();
      return;
    }
  }
  std::vector<std::int64_t> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  if (ids == ids_) return;
  beginResetModel();
  ids_ = std::move(ids);
  volatile_ = LiveTranscriptRules::volatileRows(live_.volatileByChannel());
  endResetModel();
  Q_EMIT countChanged();
  Q_EMIT contentChanged();
}

void LiveTranscriptListModel::volatileChanged() {
  auto rows = LiveTranscriptRules::volatileRows(live_.volatileByChannel());
  if (rows == volatile_) return;
  const int first = static_cast<int>(ids_.size());
  const auto oldCount = static_cast<int>(volatile_.size());
  const auto newCount = static_cast<int>(rows.size());
  if (oldCount > 0) {
    beginRemoveRows({}, first, first + oldCount - 1);
    volatile_.clear();
    endRemoveRows();
  }
  if (newCount > 0) {
    beginInsertRows({}, first, first + newCount - 1);
    volatile_ = std::move(rows);
    endInsertRows();
  }
  Q_EMIT countChanged();
  Q_EMIT contentChanged();
}

}  // namespace ostrel
