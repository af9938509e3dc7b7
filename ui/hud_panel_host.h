#pragma once

#include <QObject>

#include <vector>

#include "ui/screen_geometry.h"

namespace ostrel {

// The borderless, always-on-top, non-focusing window that a HUD controller places. The
// real one is a Qt Quick window; tests use a fake that records what was asked of it.
class HudPanelHost : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual bool isVisible() const = 0;
  // Shows the panel above other windows on every desktop without taking the focus.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual ScreenRect frame() const = 0;
  virtual void setFrame(const ScreenRect& frame) = 0;
  // Clicks reach the panel only inside this polygon (panel coordinates); empty takes
  // clicks everywhere.
  virtual void setInputShape(const std::vector<ScreenPoint>& polygon) { (void)polygon; }

 Q_SIGNALS:
  // A press and release on the panel that did not move it.
  void clicked();
  // The user moved the panel (a drag); frames set through setFrame never report this.
  void movedByUser();
};

}  // namespace ostrel
