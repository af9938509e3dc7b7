#pragma once

#include <QAbstractListModel>

#include <vector>

#include "platform/speech/asset_inventory.h"
#include "ui/settings/settings_cards.h"

namespace ostrel {

class SettingsEnvironment;

// The rows of the transcription and speaker-label cards: one per job of the speech models, in
// the cards' order, each remade only when its own job changes (an install's progress changes
// its row alone). Main thread.
class SpeechJobRows : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    jobRole = Qt::UserRole + 1,
    // The speaker labels' row, which its own card shows.
    speakerLabelsRole,
    titleRole,
    badgeRole,
    installingRole,
    progressRole,
    progressTextRole,
    statusLineRole,
    statusLineRedRole,
    setLineRole,
    servingLineRole,
    attributionLineRole,
    passedOverRole,
    optionsRole,
    chosenIndexRole,
    folderLineRole,
    folderProblemRole,
    canDownloadRole,
    // The speaker-label card's control: "none", "download", "progress", "badge" or "redownload".
    controlRole,
    buttonTitleRole,
    percentTextRole,
  };

  explicit SpeechJobRows(SettingsEnvironment& environment, QObject* parent = nullptr);

  // The row of a job.
  static int rowOf(platform::speech::SpeechJob job);
  static platform::speech::SpeechJob jobAt(int row);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  struct Row {
    SettingsCards::SpeechModelRow card;
    SettingsCards::DiarizationRow labels;
    bool installing = false;
    bool canDownload = false;
    double progress = 0;
    int chosenIndex = 0;
    QVariantList options;
    QString folderLine;
    QString folderProblem;
  };
  Row rowFor(platform::speech::SpeechJob job) const;
  void update(platform::speech::SpeechJob job);

  SettingsEnvironment& environment_;
  std::vector<Row> rows_;
};

}  // namespace ostrel
