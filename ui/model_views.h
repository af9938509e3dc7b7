#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class QObject;
class QQuickItem;
class QWindow;

namespace ostrel {

class GlossaryManagementViewModel;
class TermsWindowViewModel;
class WorklogModeViewModel;

// One Qt Quick view over a QML root that binds to one model under one name. Qt Quick stays
// inside the .cpp.
class ModelQuickView {
 public:
  ModelQuickView(const QString& qml, const QString& name, QObject* model, QSize size);
  ~ModelQuickView();

  QWindow* window() const;
  // Gives the window up, for the window registry to own; the view is empty afterwards.
  QWindow* release();
  // Shows the view offscreen if needed and renders it.
  QImage grab();
  QStringList errors() const;
  QQuickItem* findItem(const QString& objectName) const;
  // Any named object of the scene, popups and dialogs among them.
  QObject* findObject(const QString& objectName) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The glossary editor as the settings card "単語帳" shows it.
std::unique_ptr<ModelQuickView> makeGlossaryEditorView(GlossaryManagementViewModel& glossary);
// The content of the "terms" window, 420 × 520.
std::unique_ptr<ModelQuickView> makeTermsWindowView(TermsWindowViewModel& terms);
// The work-log screen on its own, as the main window's detail area holds it.
std::unique_ptr<ModelQuickView> makeWorklogView(WorklogModeViewModel& worklog, QSize size = {760, 620});

}  // namespace ostrel
