/*
 * An in-memory panel for tests: calls from the code under test change plain fields and counters,
 * and the test plays the user through dragTo and click.
 */
#pragma once

#include "ui/hud_panel_host.h"

namespace ostrel::testing {

class FakeHudPanelHost : public HudPanelHost {
 public:
  bool visible = false;
  ScreenRect frame_{0, 0, 124, 32};
  int frameSets = 0;
  int fronts = 0;
  std::vector<ScreenPoint> shape;

  bool isVisible() const override { return visible; }
  void orderFront() override {
    visible = true;
    // Counts repeated calls too, even when the panel is already visible.
    ++fronts;
  }
  void orderOut() override { visible = false; }
  ScreenRect frame() const override { return frame_; }
  void setFrame(const ScreenRect& f) override {
    frame_ = f;
    ++frameSets;
  }
  void setInputShape(const std::vector<ScreenPoint>& polygon) override { shape = polygon; }

  // The user drags the panel to a new top-left corner.
  void dragTo(double x, double y) {
    // Written directly, so a drag leaves frameSets alone.
    frame_.x = x;
    frame_.y = y;
    Q_EMIT movedByUser();
  }
  void click() { Q_EMIT clicked(); }
};

}  // namespace ostrel::testing
