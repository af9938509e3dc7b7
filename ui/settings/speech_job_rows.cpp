/*
 * Keeps one finished display row per speech job and serves it to QML through the list-model roles.
 * The constructor fills rows_ in the order of SpeechJobs::kJobs, so a position in that list is
 * also the row number and the position in rows_; rowOf and jobAt convert between them. When the
 * environment emits speechJobChanged, update rebuilds that single row and then announces it.
 * Reading a role takes values from the stored row and does not ask the environment again.
 */
#include "ui/settings/speech_job_rows.h"

#include <algorithm>

#include "platform/core/standard_paths.h"
#include "transcription/models/speech_jobs.h"
#include "ui/settings/settings_environment.h"

namespace ostrel {

namespace {

using platform::speech::SpeechJob;

QString qText(const std::string& text) { return QString::fromStdString(text); }

// No badge reads as an empty map, as the cards' other badges do.
QVariant badgeOf(const std::optional<StatusBadge>& badge) { return badge ? QVariant(badge->toVariant()) : QVariant(QVariantMap{}); }

}  // namespace

SpeechJobRows::SpeechJobRows(SettingsEnvironment& environment, QObject* parent)
    : QAbstractListModel(parent), environment_(environment) {
  // Pushing in list order is what lets the result of rowOf index rows_ directly.
  for (const SpeechJob job : SpeechJobs::kJobs) rows_.push_back(rowFor(job));
  connect(&environment_, &SettingsEnvironment::speechJobChanged, this, &SpeechJobRows::update);
}

// A job that is not in the list gives the list's size, one past the last row, which update has to
// reject before indexing.
int SpeechJobRows::rowOf(SpeechJob job) {
  const auto& jobs = SpeechJobs::kJobs;
  return int(std::find(jobs.begin(), jobs.end(), job) - jobs.begin());
}

// at() throws for a row outside the list, so data checks its index before calling this.
SpeechJob SpeechJobRows::jobAt(int row) { return SpeechJobs::kJobs.at(std::size_t(row)); }

SpeechJobRows::Row SpeechJobRows::rowFor(SpeechJob job) const {
  const SpeechJobStatus& status = environment_.speechJob(job);
  Row row;
  row.card = SettingsCards::speechModelRow(job, status);
  if (job == SpeechJob::speakerLabels) {
    // Their card says it in its own words: "ダウンロード済み", a failure of the download.
    row.labels = SettingsCards::diarizationRow(status, environment_.diarizationManifest());
    // The speaker-label wording replaces these three fields inside the card itself, so data can
    // read the badge and status roles from card for every job without a special case. The card's
    // other fields keep what speechModelRow gave them.
    row.card.badge = row.labels.badge;
    row.card.statusLine = row.labels.statusLine;
    row.card.statusLineRed = row.labels.statusLineRed;
  }
  // Both flags come from the one status kind, so they cannot be true together.
  row.installing = status.kind == SpeechJobStatus::Kind::installing;
  row.canDownload = status.kind == SpeechJobStatus::Kind::notInstalled;
  row.progress = SettingsCards::progressFraction(status);
  // The picker's entries: the chain's own order first, then each set.
  row.options << QVariantMap{{"id", QString()}, {"name", QStringLiteral("おすすめ順に自動で選ぶ")}};
  for (const auto& [id, name] : status.options) {
    // The size before the push is the index the entry is about to get. With sets A and B and B
    // chosen, the automatic entry is 0 and A is 1, so the size is 2 when B is reached and
    // chosenIndex becomes 2. If no set matches, chosenIndex stays 0, the automatic entry.
    if (id == status.chosenSet) row.chosenIndex = int(row.options.size());
    row.options << QVariantMap{{"id", qText(id)}, {"name", qText(name)}};
  }
  // Without a chosen folder the line stays empty.
  if (!status.chosenFolder.empty()) {
    // The speaker labels' card names the folder from the home folder ("~"), as its manifest line does.
    const std::string folder = job == SpeechJob::speakerLabels
                                   ? SettingsCards::abbreviatedPath(status.chosenFolder, platform::StandardPaths::home())
                                   : status.chosenFolder;
    row.folderLine = QStringLiteral("フォルダから: ") + qText(folder);
  }
  row.folderProblem = qText(environment_.speechJobFolderProblem(job));
  return row;
}

void SpeechJobRows::update(SpeechJob job) {
  const int at = rowOf(job);
  if (at >= int(rows_.size())) return;
  // The row is replaced before the signal, because views read data again while handling it. Naming
  // no roles in dataChanged means that any of them may have changed.
  rows_[std::size_t(at)] = rowFor(job);
  Q_EMIT dataChanged(index(at), index(at));
}

// The list is flat: a valid parent is one of the rows, and rows have no children.
int SpeechJobRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant SpeechJobRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= int(rows_.size())) return {};
  const Row& row = rows_[std::size_t(index.row())];
  const SettingsCards::SpeechModelRow& card = row.card;
  switch (role) {
    case jobRole: return qText(platform::speech::speechJobName(jobAt(index.row())));
    case speakerLabelsRole: return jobAt(index.row()) == SpeechJob::speakerLabels;
    case titleRole: return qText(card.title);
    case badgeRole: return badgeOf(card.badge);
    case installingRole: return row.installing;
    case progressRole: return row.progress;
    case progressTextRole: return qText(card.progressText);
    // A missing status line becomes an empty string, so QML gets a string in either case.
    case statusLineRole: return qText(card.statusLine.value_or(""));
    case statusLineRedRole: return card.statusLineRed;
    case setLineRole: return qText(card.setLine);
    case servingLineRole: return qText(card.servingLine);
    case attributionLineRole: return qText(card.attributionLine);
    case passedOverRole: {
      QStringList lines;
      for (const auto& line : card.passedOverLines) lines << qText(line);
      return lines;
    }
    case optionsRole: return row.options;
    case chosenIndexRole: return row.chosenIndex;
    case folderLineRole: return row.folderLine;
    case folderProblemRole: return row.folderProblem;
    case canDownloadRole: return row.canDownload;
    case controlRole: {
      // Indexed by the control enumerator's numeric value: the strings must follow the order of
      // the enumerators, and a new enumerator needs a string here. Only the speaker-label row has
      // labels filled in; the other rows answer from a default DiarizationRow.
      static const char* const controls[] = {"none", "download", "progress", "badge", "redownload"};
      return QString::fromLatin1(controls[static_cast<int>(row.labels.control)]);
    }
    case buttonTitleRole: return qText(row.labels.buttonTitle);
    case percentTextRole: return qText(row.labels.percentText);
    default: return {};
  }
}

// Delegates and the test helper speechJobRow find roles by these names, so a role left out here
// cannot be read by name.
QHash<int, QByteArray> SpeechJobRows::roleNames() const {
  return {{jobRole, "job"},
          {speakerLabelsRole, "speakerLabels"},
          {titleRole, "title"},
          {badgeRole, "badge"},
          {installingRole, "installing"},
          {progressRole, "progress"},
          {progressTextRole, "progressText"},
          {statusLineRole, "statusLine"},
          {statusLineRedRole, "statusLineRed"},
          {setLineRole, "setLine"},
          {servingLineRole, "servingLine"},
          {attributionLineRole, "attributionLine"},
          {passedOverRole, "passedOver"},
          {optionsRole, "options"},
          {chosenIndexRole, "chosenIndex"},
          {folderLineRole, "folderLine"},
          {folderProblemRole, "folderProblem"},
          {canDownloadRole, "canDownload"},
          {controlRole, "control"},
          {buttonTitleRole, "buttonTitle"},
          {percentTextRole, "percentText"}};
}

}  // namespace ostrel
