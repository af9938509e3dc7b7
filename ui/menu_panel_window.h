#pragma once

#include <QImage>
#include <QObject>
#include <QRect>

#include <memory>

class QWindow;

namespace ostrel {

class MenuPanelViewModel;

// The panel as a frameless tool window that hides when it loses activation. Qt Quick
// stays inside the .cpp.
class MenuPanelWindow : public QObject {
  Q_OBJECT

 public:
  // `card`, when given, is the recording card's models (the live screen's), drawn while the
  // recorder records or finalizes.
  explicit MenuPanelWindow(MenuPanelViewModel& model, QObject* card = nullptr, QObject* parent = nullptr);
  ~MenuPanelWindow() override;

  // The content's size once laid out.
  QSize contentSize() const;
  void showAt(const QRect& geometry);
  void hide();
  bool isVisible() const;
  // Renders the panel offscreen (it is shown off-screen first when needed).
  QImage grab();
  // QML warnings and errors seen while loading; empty when it loaded cleanly.
  QStringList errors() const;
  // An item of the panel by its object name, repeated ones included, or a window it opens
  // (the event detail beside it); none when absent.
  QObject* findItem(const QString& objectName) const;
  QWindow* window() const;

 Q_SIGNALS:
  void hidden();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel
