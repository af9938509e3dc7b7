/*
 * Turns the sections into one flat list of entries for QML and answers each role from them. The
 * cheap roles come straight from the entry or the app state; the rest go through presentation(),
 * which reads the recording's meta through a cache in metas_. A cached meta is good only while
 * both its MetaKey and generation_ match, which gives two kinds of update. refreshAll() makes
 * views ask again and keeps metas whose key is unchanged, while reloadAll() first raises
 * generation_, so that each row shown afterwards reads its file again.
 */
#include "ui/library/library_list_model.h"

#include <chrono>
#include <string_view>
#include <unordered_set>

#include "library/recording.h"
#include "library/recording_holds.h"
#include "library/recording_index.h"
#include "platform/qt/awaitables.h"
#include "ui/app_state.h"
#include "ui/library/library_list_environment.h"

namespace ostrel {

namespace {

// These strings are what QML compares against, so a changed spelling has to change there as well.
// The return after the switch covers a value outside the enumeration.
const char* toneName(RecordingPresentation::Tone tone) {
  switch (tone) {
    case RecordingPresentation::Tone::neutral: return "neutral";
    case RecordingPresentation::Tone::info: return "info";
    case RecordingPresentation::Tone::active: return "active";
    case RecordingPresentation::Tone::warning: return "warning";
    case RecordingPresentation::Tone::danger: return "danger";
  }
  return "neutral";
}

const char* driveKindName(LibraryRow::DriveIndicator::Kind kind) {
  switch (kind) {
    case LibraryRow::DriveIndicator::Kind::none: return "none";
    case LibraryRow::DriveIndicator::Kind::failed: return "failed";
    case LibraryRow::DriveIndicator::Kind::published: return "published";
    case LibraryRow::DriveIndicator::Kind::badge: return "badge";
  }
  return "none";
}

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

LibraryListModel::LibraryListModel(const RecordingIndex& index, const RecordingHolds& holds, AppState& appState,
                                   LibraryListEnvironment& environment, platform::Clock& clock,
                                   const LibraryCalendar& calendar, QObject* parent)
    : QAbstractListModel(parent),
      index_(index),
      holds_(holds),
      appState_(appState),
      environment_(environment),
      clock_(clock),
      calendar_(calendar),
      tick_(clock.date()) {
  // A cloud-drive change alters meta.json without touching anything in MetaKey, so it has to raise
  // the generation. The signals below need only refreshAll(): a hold that starts or ends changes
  // the key by itself, and names, filter, selection and sign-in are not taken from the file.
  connect(&environment_, &LibraryListEnvironment::drivePublishVersionChanged, this, &LibraryListModel::reloadAll);
  connect(&environment_, &LibraryListEnvironment::signedInChanged, this, &LibraryListModel::refreshAll);
  connect(&holds_, &RecordingHolds::changed, this, &LibraryListModel::refreshAll);
  connect(&index_, &RecordingIndex::counterpartiesChanged, this, &LibraryListModel::refreshAll);
  connect(&appState_, &AppState::selectionChanged, this, &LibraryListModel::refreshAll);
  connect(&appState_, &AppState::counterpartyFilterChanged, this, &LibraryListModel::refreshAll);
  timeline_ = platform::spawn(this, [this](platform::CancellationToken token) -> QCoro::Task<void> {
    const auto period = std::chrono::duration_cast<platform::Nanos>(std::chrono::seconds(60));
    while (!token.isCancelled()) {
      auto slept = platform::sleep(clock_, platform::ClockKind::continuous, period, token);
      // A sleep that reports false ends the loop without another tick. After a full sleep tick_ is
      // set before reloadAll(), because the rows asked for in response are built with it.
      if (!co_await slept) co_return;
      tick_ = clock_.date();
      reloadAll();
    }
  });
}

LibraryListModel::~LibraryListModel() {
  // The loop uses this model through its captured pointer, so it is told to stop before the
  // members go.
  if (timeline_) timeline_->cancel();
}

void LibraryListModel::setSections(const std::vector<LibrarySection>& sections) {
  // sections_ and entries_ change together between begin and end of the reset, since an entry
  // holds an index into sections_. With sections of 2 and 3 recordings, rows 0 and 1 carry section
  // 0 and rows 2 to 4 carry section 1.
  beginResetModel();
  sections_ = sections;
  entries_.clear();
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    for (const auto& recording : sections_[s].recordings) entries_.push_back({recording, int(s)});
  }
  // A row rebuilt for a recording that left the list starts without its meta.
  if (!metas_.empty()) {
    std::unordered_set<std::string_view> listed;
    for (const Entry& entry : entries_) listed.insert(entry.recording->id());
    // Metas of recordings still listed survive the reset, so narrowing a search does not read
    // their files again.
    std::erase_if(metas_, [&](const auto& loaded) { return listed.count(loaded.first) == 0; });
  }
  endResetModel();
}

void LibraryListModel::reloadAll() {
  ++generation_;
  refreshAll();
}

void LibraryListModel::refreshAll() {
  // With no entries the last row would be -1, which is no valid index. The signal names no roles,
  // so views take all of them as changed.
  if (entries_.empty()) return;
  Q_EMIT dataChanged(index(0), index(int(entries_.size()) - 1));
}

int LibraryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

LibraryRow::MetaKey LibraryListModel::metaKey(const Recording& recording) const {
  const std::string& id = recording.id();
  // Holds the values whose change makes a loaded meta stale. Each kind of hold has its own flag,
  // so the end of a transcription, for example, flips one flag and the file is read again for its
  // result.
  return {id,
          recording.status(),
          recording.duration(),
          holds_.holds(id, {HoldKind::transcribing}),
          holds_.holds(id, {HoldKind::diarizing}),
          holds_.holds(id, {HoldKind::summarizing}),
          holds_.holds(id, {HoldKind::trimming}),
          holds_.holds(id, {HoldKind::exporting}),
          holds_.holds(id, {HoldKind::merging})};
}

const std::optional<RecordingMeta>& LibraryListModel::meta(const Recording& recording,
                                                           const LibraryRow::MetaKey& key) const {
  auto [it, inserted] = metas_.try_emplace(recording.id());
  LoadedMeta& loaded = it->second;
  // A failed read is cached too: an empty meta stays until the key or the generation changes,
  // instead of being tried again for each role. The returned reference points into a std::map, so
  // later insertions leave it valid, but setSections() may erase it.
  if (inserted || loaded.key != key || loaded.generation != generation_) {
    loaded.key = key;
    loaded.generation = generation_;
    loaded.meta = readRecordingMeta(recording.id());
    ++metaReads_;
  }
  return loaded.meta;
}

LibraryRow::Presentation LibraryListModel::presentation(int row) const {
  const Recording& recording = *entries_.at(std::size_t(row)).recording;
  // One key serves both the cache check and the presentation, so the two see the same status and
  // holds.
  const auto key = metaKey(recording);
  return LibraryRow::present(recording, key, meta(recording, key),
                             LibraryRow::counterpartyName(recording, appState_, index_.counterparties()),
                             environment_.isSignedIn(), tick_, calendar_);
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(entries_.size())) return {};
  const Entry& entry = entries_[std::size_t(index.row())];
  // These roles are answered before presentation() is called, so asking for them never reads a
  // meta.json.
  switch (role) {
    case sectionIdRole: return qt(sections_[std::size_t(entry.section)].id);
    case sectionTitleRole: return qt(sections_[std::size_t(entry.section)].title);
    case recordingIDRole: return qt(entry.recording->id());
    case selectedRole: return appState_.selection() == AppState::Selection::recording(entry.recording->id());
    default: break;
  }
  // Built anew for each role asked for. Ten roles of one row build ten presentations but read the
  // file at most once while key and generation stay the same.
  const LibraryRow::Presentation row = presentation(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case titleRole: return qt(row.title);
    case subtitleRole: return qt(row.subtitle.value_or(""));
    case subtitleHelpRole: return qt(row.subtitleHelp);
    case durationRole: return qt(row.duration);
    // The text is empty when the badge is not to be shown, while the tone below is reported either
    // way; the text is what tells a delegate whether there is a badge.
    case statusTextRole: return row.badges.showsStatusBadge ? qt(row.badges.statusBadge.text) : QString();
    case statusToneRole: return toneName(row.badges.statusBadge.tone);
    case processingTextRole: return qt(row.badges.processingBadge ? row.badges.processingBadge->text : "");
    case audioDeletedTextRole: return qt(row.badges.audioDeletedBadge ? row.badges.audioDeletedBadge->text : "");
    case recoveredTextRole: return qt(row.recoveredBadge ? row.recoveredBadge->text : "");
    case driveKindRole: return driveKindName(row.drive.kind);
    case driveSymbolRole: return qt(row.drive.symbol);
    case driveHelpRole: return qt(row.drive.help);
    case driveBadgeTextRole: return qt(row.drive.badge ? row.drive.badge->text : "");
    case driveBadgeToneRole: return row.drive.badge ? toneName(row.drive.badge->tone) : "neutral";
    case accessibilityRole: return qt(row.accessibilityLabel);
    case firstBaselineRole: return row.alignsOnFirstBaseline;
    default: return {};
  }
}

// A new role needs a name here as well as a case in data(); without the name a QML delegate cannot
// refer to it.
QHash<int, QByteArray> LibraryListModel::roleNames() const {
  return {{sectionIdRole, "sectionId"},
          {sectionTitleRole, "sectionTitle"},
          {recordingIDRole, "recordingID"},
          {titleRole, "title"},
          {subtitleRole, "subtitle"},
          {subtitleHelpRole, "subtitleHelp"},
          {durationRole, "duration"},
          {statusTextRole, "statusText"},
          {statusToneRole, "statusTone"},
          {processingTextRole, "processingText"},
          {audioDeletedTextRole, "audioDeletedText"},
          {recoveredTextRole, "recoveredText"},
          {driveKindRole, "driveKind"},
          {driveSymbolRole, "driveSymbol"},
          {driveHelpRole, "driveHelp"},
          {driveBadgeTextRole, "driveBadgeText"},
          {driveBadgeToneRole, "driveBadgeTone"},
          {accessibilityRole, "accessibility"},
          {selectedRole, "selected"},
          {firstBaselineRole, "firstBaseline"}};
}

}  // namespace ostrel
