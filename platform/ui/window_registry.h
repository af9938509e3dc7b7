#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWindow>

#include <functional>
#include <map>
#include <string>

namespace platform::ui {

// Windows opened by identifier: at most one per identifier, created on the first open and
// raised and activated on every later one.
class WindowRegistry : public QObject {
  Q_OBJECT

 public:
  struct Scene {
    QString title;
    // Empty: the window takes its content's size.
    QSize defaultSize;
    std::function<QWindow*()> make;
  };

  explicit WindowRegistry(QObject* parent = nullptr) : QObject(parent) {}
  ~WindowRegistry() override;

  void registerScene(const std::string& id, Scene scene);
  bool hasScene(const std::string& id) const { return scenes_.count(id) > 0; }

  // The window of `id`, shown, raised and asked for activation; nullptr for an unknown id
  // or a factory that made nothing.
  QWindow* open(const std::string& id);
  // The existing window of `id`, if any.
  QWindow* window(const std::string& id) const;
  bool isVisible(const std::string& id) const;
  // Whether any registered window is shown.
  bool hasVisibleWindows() const;

 Q_SIGNALS:
  void windowCreated(const QString& id, QWindow* window);

 private:
  std::map<std::string, Scene> scenes_;
  std::map<std::string, QPointer<QWindow>> windows_;
};

}  // namespace platform::ui
