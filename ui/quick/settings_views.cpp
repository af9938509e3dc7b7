/*
 * Hosts QML screens that receive their models in one of two ways: as initial properties of the
 * root object, or as context properties that the whole QML tree can read. The constructor fills
 * the context first and then loads the QML with the initial properties. The finished view stays
 * with the wrapper or is handed to a caller through release().
 */
#include "ui/settings_views.h"

#include <QCoreApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "ui/quick/button_style_items.h"
#include "ui/settings/recording_cleanup_sheet.h"
#include "ui/settings/screen_recording_permission.h"
#include "ui/settings/settings_view_model.h"
#include "ui/quick/shared_engine.h"

namespace ostrel {

struct SettingsQuickView::Impl {
  std::unique_ptr<QQuickView> view;
  // Shared with the engine's warning handler, which may outlive a released view's owner.
  std::shared_ptr<QStringList> errors = std::make_shared<QStringList>();
};

SettingsQuickView::SettingsQuickView(const QString& qml, const QVariantMap& initialProperties,
                                     const std::vector<std::pair<QString, QObject*>>& contextObjects, QSize size)
    : impl_(std::make_unique<Impl>()) {
  impl_->view.reset(quick::newView());
  QQuickView* view = impl_->view.get();
  // A real size fixes the window and stretches the root to it; an empty one, such as QSize(), lets
  // the root decide.
  view->setResizeMode(size.isEmpty() ? QQuickView::SizeViewToRootObject : QQuickView::SizeRootObjectToView);
  if (!size.isEmpty()) view->resize(size);
  // The names go into this view's own context, so two views on the shared engine can use the same
  // name for different objects.
  for (const auto& [name, object] : contextObjects) quick::contextOf(*view).setContextProperty(name, object);
  quick::load(*view, QUrl(qml), [errors = impl_->errors](const QString& error) { *errors << error; },
              initialProperties);
}

SettingsQuickView::~SettingsQuickView() = default;

QWindow* SettingsQuickView::window() const { return impl_->view.get(); }

// The caller owns the window from here on and must see to its deletion.
QWindow* SettingsQuickView::release() { return impl_->view.release(); }

QImage SettingsQuickView::grab() {
  QQuickView* view = impl_->view.get();
  if (!view->isVisible()) view->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The first frame after a relayout can still hold items at their earlier places.
  (void)view->grabWindow();
  // Runs what the first frame set off, so that the second grab shows the items in their settled
  // places.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  return view->grabWindow();
}

QStringList SettingsQuickView::errors() const { return *impl_->errors; }

QQuickItem* SettingsQuickView::findItem(const QString& objectName) const {
  QQuickItem* root = impl_->view->rootObject();
  // There is no root when the QML failed to load; errors() then tells why.
  if (!root) return nullptr;
  if (root->objectName() == objectName) return root;
  return root->findChild<QQuickItem*>(objectName);
}

std::unique_ptr<SettingsQuickView> makeSettingsScreenView(SettingsViewModel& settings, QSize size) {
  // The key must match a property of the QML's root object. The cast makes the variant hold a
  // QObject pointer rather than one of the derived type.
  return std::make_unique<SettingsQuickView>(QStringLiteral("qrc:/ostrel/ui/SettingsScreen.qml"),
                                             QVariantMap{{QStringLiteral("settings"),
                                                          QVariant::fromValue(static_cast<QObject*>(&settings))}},
                                             std::vector<std::pair<QString, QObject*>>{}, size);
}

std::unique_ptr<SettingsQuickView> makeCleanupSheetView(RecordingCleanupSheet& sheet) {
  return std::make_unique<SettingsQuickView>(
      QStringLiteral("qrc:/ostrel/ui/RecordingCleanupSheet.qml"),
      QVariantMap{{QStringLiteral("sheet"), QVariant::fromValue(static_cast<QObject*>(&sheet))}},
      std::vector<std::pair<QString, QObject*>>{}, QSize());
}

std::unique_ptr<SettingsQuickView> makeScreenRecordingPermissionView(ScreenRecordingPermissionModel& permission) {
  auto view = std::make_unique<SettingsQuickView>(QStringLiteral("qrc:/ostrel/ui/ScreenRecordingPermission.qml"),
                                                  QVariantMap{},
                                                  std::vector<std::pair<QString, QObject*>>{
                                                      {QStringLiteral("permission"), &permission}},
                                                  QSize());
  QWindow* window = view->window();
  // `window` is the receiver, so the connection ends with the window. The lambda refers to nothing
  // of the wrapper and therefore still works after release().
  QObject::connect(&permission, &ScreenRecordingPermissionModel::closeRequested, window, [window] { window->close(); });
  return view;
}

}  // namespace ostrel
