#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class QQuickItem;
class QWindow;

namespace ostrel {

class LiveScreenModels;

// One Qt Quick view over a live QML root (the live recording screen, the recording card, a
// Markdown block list). Qt Quick stays inside the .cpp.
class LiveQuickView {
 public:
  LiveQuickView(const QString& qml, LiveScreenModels* live, QSize size, const QVariantList& markdownItems = {});
  ~LiveQuickView();

  QWindow* window() const;
  // Shows the view offscreen if needed and renders it.
  QImage grab();
  QStringList errors() const;
  QQuickItem* findItem(const QString& objectName) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::unique_ptr<LiveQuickView> makeLiveRecordingView(LiveScreenModels& live, QSize size = {900, 900});
std::unique_ptr<LiveQuickView> makeRecordingCardView(LiveScreenModels& live);
std::unique_ptr<LiveQuickView> makeMarkdownView(const QVariantList& items, QSize size = {560, 520});

}  // namespace ostrel
