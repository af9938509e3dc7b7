#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/people/term_chip_editor_model.h"
#include "ui/people/terms_recorder.h"

namespace ostrel {

class AppState;
class BackendSession;
class GlossaryStore;

// The "用語" window: the terms and pasted notes of the recording in progress, or of the
// next recording while nothing records, through one term chip editor. Edits while
// recording go straight into the recording's meta.json; the others wait in the recorder
// for the next start. Main thread.
class TermsWindowViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsStoppedNotice READ showsStoppedNotice NOTIFY changed)
  Q_PROPERTY(QString targetLine READ targetLineQt NOTIFY changed)
  Q_PROPERTY(TermChipEditorModel* editor READ editor CONSTANT)

 public:
  // The term extractor's call for the notes with the current sign-in token; none on any
  // failure.
  using Extract = TermChipEditorModel::Extract;

  TermsWindowViewModel(TermsRecorder& recorder, GlossaryStore& glossary, BackendSession& session, AppState& appState,
                       Extract extract, QObject* parent = nullptr);

  // Opening the main window by its identifier and bringing the application forward.
  void setOpenMainWindow(std::function<void()> open) { openMainWindow_ = std::move(open); }

  bool isRecording() const { return recorder_.phase() == RecorderPhase::recording; }
  bool showsStoppedNotice() const { return showStoppedNotice_; }
  std::string targetLine() const;
  TermChipEditorModel* editor() const { return editor_.get(); }

  std::string notes() const;
  std::vector<std::string> terms() const;
  void setNotes(std::string notes);
  void setTerms(std::vector<std::string> terms);
  // The chip menu's "単語帳に追加": into the glossary, and every repeat out of the terms.
  void promote(const std::string& term);

  // The notice's "ライブラリを開く".
  Q_INVOKABLE void openLibrary();
  Q_INVOKABLE void closeStoppedNotice();

  QString targetLineQt() const { return QString::fromStdString(targetLine()); }

 Q_SIGNALS:
  void changed();

 private:
  void recorderChanged();
  void sessionChanged();

  TermsRecorder& recorder_;
  GlossaryStore& glossary_;
  BackendSession& session_;
  AppState& appState_;
  Extract extract_;
  std::function<void()> openMainWindow_;
  std::unique_ptr<TermChipEditorModel> editor_;
  bool wasRecording_ = false;
  bool showStoppedNotice_ = false;
};

namespace TermsWindowTexts {
inline constexpr const char* kTitle = "用語";
inline constexpr const char* kSubtitle = "社名・人名・案件名などを入れておくと、要約の表記が揃います。";
inline constexpr const char* kStopped = "録音を停止しました。この録音の用語は詳細画面から編集できます。";
inline constexpr const char* kOpenLibrary = "ライブラリを開く";
inline constexpr const char* kThisRecording = "この録音に適用されます";
inline constexpr const char* kNextRecording = "次の録音に適用されます";
}  // namespace TermsWindowTexts

}  // namespace ostrel
