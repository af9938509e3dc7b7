/*
 * Puts one model object under a chosen name into a QML view on the shared engine, with the root
 * stretched to the window. The view can be handed out with release(). After that window() and the
 * find functions return null and grab() an empty image, while errors() still reads the shared
 * list.
 */
#include "ui/model_views.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "ui/people/glossary_management_view_model.h"
#include "ui/people/terms_window_view_model.h"
#include "ui/quick/button_style_items.h"
#include "ui/worklog/worklog_mode_view_model.h"
#include "ui/quick/shared_engine.h"

namespace ostrel {

struct ModelQuickView::Impl {
  std::unique_ptr<QQuickView> view;
  // Shared with the engine's warning handler, which may outlive a released view's owner.
  std::shared_ptr<QStringList> errors = std::make_shared<QStringList>();
};

ModelQuickView::ModelQuickView(const QString& qml, const QString& name, QObject* model, QSize size)
    : impl_(std::make_unique<Impl>()) {
  impl_->view.reset(quick::newView());
  QQuickView* view = impl_->view.get();
  view->setResizeMode(QQuickView::SizeRootObjectToView);
  view->resize(size);
  // Set before load(), since bindings may read the name as soon as the root is made.
  quick::contextOf(*view).setContextProperty(name, model);
  // The lambda holds its own share of the list and nothing of the wrapper, so it can go on
  // reporting after release() and after the wrapper is gone.
  quick::load(*view, QUrl(qml), [errors = impl_->errors](const QString& error) { *errors << error; });
}

ModelQuickView::~ModelQuickView() = default;

QWindow* ModelQuickView::window() const { return impl_->view.get(); }

// Ownership passes to the caller, who must see to the window's deletion; the wrapper's destructor
// then leaves it alone.
QWindow* ModelQuickView::release() { return impl_->view.release(); }

QImage ModelQuickView::grab() {
  QQuickView* view = impl_->view.get();
  if (!view) return {};
  if (!view->isVisible()) view->show();
  // Showing a window leaves work in the event queue; these rounds let it run before the frame is
  // taken.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  return view->grabWindow();
}

QStringList ModelQuickView::errors() const { return *impl_->errors; }

QQuickItem* ModelQuickView::findItem(const QString& objectName) const {
  QQuickItem* root = impl_->view ? impl_->view->rootObject() : nullptr;
  if (!root) return nullptr;
  if (root->objectName() == objectName) return root;
  return root->findChild<QQuickItem*>(objectName);
}

// Unlike findItem, this also finds objects that are not visual items, such as a Timer.
QObject* ModelQuickView::findObject(const QString& objectName) const {
  QQuickItem* root = impl_->view ? impl_->view->rootObject() : nullptr;
  if (!root) return nullptr;
  if (root->objectName() == objectName) return root;
  return root->findChild<QObject*>(objectName);
}

std::unique_ptr<ModelQuickView> makeGlossaryEditorView(GlossaryManagementViewModel& glossary) {
  return std::make_unique<ModelQuickView>(QStringLiteral("qrc:/ostrel/ui/GlossaryEditorWindow.qml"),
                                          QStringLiteral("glossary"), &glossary, QSize(460, 600));
}

std::unique_ptr<ModelQuickView> makeTermsWindowView(TermsWindowViewModel& terms) {
  auto view = std::make_unique<ModelQuickView>(QStringLiteral("qrc:/ostrel/ui/TermsWindow.qml"), QStringLiteral("terms"),
                                               &terms, QSize(420, 520));
  // The title and least size belong to the window, not to the QML root item, so they are set here.
  // The starting size of 420 by 520 lies above the minimum.
  view->window()->setTitle(QStringLiteral("用語"));
  view->window()->setMinimumSize(QSize(380, 440));
  return view;
}

std::unique_ptr<ModelQuickView> makeWorklogView(WorklogModeViewModel& worklog, QSize size) {
  return std::make_unique<ModelQuickView>(QStringLiteral("qrc:/ostrel/ui/WorklogScreen.qml"), QStringLiteral("worklog"),
                                          &worklog, size);
}

}  // namespace ostrel
