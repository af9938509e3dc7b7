/*
 * Shows a QML panel in a frameless tool window that takes its size from the content, and hides it
 * when it loses focus. The view property `ostrelShownActive` ties showAt to the focus handler:
 * showAt clears it, the handler sets it on activation and reads it when focus goes.
 */
#include "ui/menu_panel_window.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "ui/quick/button_style_items.h"

#include "ui/menu_panel_model.h"
#include "ui/quick/shared_engine.h"

namespace ostrel {

// The load handler keeps a reference to `errors`, so the list is declared first and destroyed
// after the view.
struct MenuPanelWindow::Impl {
  QStringList errors;
  std::unique_ptr<QQuickView> view;
};

MenuPanelWindow::MenuPanelWindow(MenuPanelViewModel& model, QObject* card, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
  impl_->view.reset(quick::newView());
  QQuickView* view = impl_->view.get();
  view->setFlags(Qt::Tool | Qt::FramelessWindowHint);
  view->setResizeMode(QQuickView::SizeViewToRootObject);
  view->setColor(Qt::transparent);
  quick::contextOf(*view).setContextProperty(QStringLiteral("panel"), &model);
  quick::contextOf(*view).setContextProperty(QStringLiteral("live"), card);
  QStringList& errors = impl_->errors;
  quick::load(*view, QUrl(QStringLiteral("qrc:/ostrel/ui/MenuPanel.qml")),
              [&errors](const QString& error) { errors << error; });
  connect(view, &QWindow::activeChanged, this, [this, view] {
    // Losing focus hides the panel only if it has been active since the last showAt. An inactive
    // report that arrives before the first activation leaves it up.
    if (!view->isActive() && view->isVisible() && view->property("ostrelShownActive").toBool()) hide();
    if (view->isActive()) view->setProperty("ostrelShownActive", true);
  });
}

MenuPanelWindow::~MenuPanelWindow() = default;

QSize MenuPanelWindow::contentSize() const {
  QQuickItem* root = impl_->view->rootObject();
  if (!root) return {};
  return QSize(static_cast<int>(root->width()), static_cast<int>(root->implicitHeight()));
}

void MenuPanelWindow::showAt(const QRect& geometry) {
  impl_->view->setProperty("ostrelShownActive", false);
  impl_->view->setPosition(geometry.topLeft());
  impl_->view->show();
  impl_->view->raise();
  impl_->view->requestActivate();
}

void MenuPanelWindow::hide() {
  // A call on a window already hidden returns here, so `hidden` is emitted only when a visible
  // panel goes.
  if (!impl_->view->isVisible()) return;
  impl_->view->hide();
  Q_EMIT hidden();
}

bool MenuPanelWindow::isVisible() const { return impl_->view->isVisible(); }

QImage MenuPanelWindow::grab() {
  QQuickView* view = impl_->view.get();
  if (!view->isVisible()) {
    // Far outside usual screen coordinates, so a panel shown just for the grab stays out of sight.
    // It remains shown there until it is hidden or placed by showAt.
    view->setPosition(-10000, -10000);
    view->show();
  }
  QQuickItem* root = view->rootObject();
  if (root) view->resize(static_cast<int>(root->width()), static_cast<int>(root->implicitHeight()));
  // Let the layout settle before the frame is grabbed.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  return view->grabWindow();
}

QStringList MenuPanelWindow::errors() const { return impl_->errors; }

namespace {
QQuickItem* findVisual(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findVisual(child, name)) return found;
  }
  return nullptr;
}
}  // namespace

QObject* MenuPanelWindow::findItem(const QString& objectName) const {
  QQuickItem* root = impl_->view->rootObject();
  // An item's visual parent need not be its QObject parent, so the visual tree is walked first.
  // findChild then covers objects that are not items.
  if (QQuickItem* item = findVisual(root, objectName)) return item;
  return root ? root->findChild<QObject*>(objectName) : nullptr;
}

QWindow* MenuPanelWindow::window() const { return impl_->view.get(); }

}  // namespace ostrel
