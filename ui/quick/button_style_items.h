#pragma once

#include <QObject>
#include <QVariantMap>

#include "ui/shared/button_styles.h"

namespace ostrel {

// The looks of ui/shared/button_styles.h for QML, as maps of plain values; colours are
// named by role ("blue", "primary", "secondary", "white", "clear").
class ButtonLooks : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  Q_INVOKABLE QVariantMap link(bool pressed, bool enabled, bool hovering) const;
  Q_INVOKABLE QVariantMap icon(double size, bool pressed, bool enabled, bool hovering) const;
  Q_INVOKABLE double badgeOpacity(bool pressed, bool enabled, bool hovering) const;
  Q_INVOKABLE QVariantMap chip(bool selected, bool hud, bool pressed, bool enabled, bool hovering) const;
};

// The pointing hand over an enabled button: `active` is the button's enabled flag and
// `hovering` follows the pointer. Going away pops what it pushed.
class PointingHandCursorItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY changed)
  Q_PROPERTY(bool hovering READ hovering WRITE setHovering NOTIFY changed)

 public:
  explicit PointingHandCursorItem(QObject* parent = nullptr);
  bool active() const { return modifier_.isActive(); }
  void setActive(bool value);
  bool hovering() const { return modifier_.hovering(); }
  void setHovering(bool value);

 Q_SIGNALS:
  void changed();

 private:
  PointingHandCursorModifier modifier_;
};

// Once per process, before QML that imports Ostrel.Ui is loaded.
void registerButtonStyleTypes();

}  // namespace ostrel
