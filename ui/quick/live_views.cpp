/*
 * Shows QML over a live model or a list of markdown items, each view in a window made on the
 * shared engine. The constructor sets the resize mode, then the context properties, then loads, so
 * the QML finds its names when it is first evaluated. Whatever is reported while loading or later
 * gathers in one list, which errors() copies out.
 */
#include "ui/live_views.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "ui/quick/button_style_items.h"

#include "ui/live/live_screen_models.h"
#include "ui/quick/shared_engine.h"

namespace ostrel {

// The warning handler writes to `errors` by reference for as long as the view's context lives.
// Members are destroyed in reverse order, so `errors` stands first to outlive the view.
struct LiveQuickView::Impl {
  QStringList errors;
  std::unique_ptr<QQuickView> view;
};

LiveQuickView::LiveQuickView(const QString& qml, LiveScreenModels* live, QSize size, const QVariantList& markdownItems)
    : impl_(std::make_unique<Impl>()) {
  impl_->view.reset(quick::newView());
  QQuickView* view = impl_->view.get();
  // An empty size lets the root object set the window's size. QSize() is -1 by -1 and so counts as
  // empty.
  view->setResizeMode(size.isEmpty() ? QQuickView::SizeViewToRootObject : QQuickView::SizeRootObjectToView);
  if (!size.isEmpty()) view->resize(size);
  quick::contextOf(*view).setContextProperty(QStringLiteral("live"), live);
  quick::contextOf(*view).setContextProperty(QStringLiteral("markdownItems"), markdownItems);
  QStringList& errors = impl_->errors;
  quick::load(*view, QUrl(qml), [&errors](const QString& error) { errors << error; });
}

LiveQuickView::~LiveQuickView() = default;

QWindow* LiveQuickView::window() const { return impl_->view.get(); }

QImage LiveQuickView::grab() {
  QQuickView* view = impl_->view.get();
  if (!view->isVisible()) view->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  return view->grabWindow();
}

QStringList LiveQuickView::errors() const { return impl_->errors; }

QQuickItem* LiveQuickView::findItem(const QString& objectName) const {
  QQuickItem* root = impl_->view->rootObject();
  if (!root) return nullptr;
  // findChild looks at descendants only, so the root is compared first.
  if (root->objectName() == objectName) return root;
  return root->findChild<QQuickItem*>(objectName);
}

std::unique_ptr<LiveQuickView> makeLiveRecordingView(LiveScreenModels& live, QSize size) {
  return std::make_unique<LiveQuickView>(QStringLiteral("qrc:/ostrel/ui/LiveRecordingView.qml"), &live, size);
}

std::unique_ptr<LiveQuickView> makeRecordingCardView(LiveScreenModels& live) {
  return std::make_unique<LiveQuickView>(QStringLiteral("qrc:/ostrel/ui/RecordingCardWindow.qml"), &live, QSize());
}

std::unique_ptr<LiveQuickView> makeMarkdownView(const QVariantList& items, QSize size) {
  return std::make_unique<LiveQuickView>(QStringLiteral("qrc:/ostrel/ui/MarkdownWindow.qml"), nullptr, size, items);
}

}  // namespace ostrel
