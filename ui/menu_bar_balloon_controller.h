#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/qt/task_handle.h"
#include "ui/hud_panel_host.h"
#include "ui/screen_geometry.h"

namespace ostrel {

// The first-run balloon under the tray icon: shown once after the setup, gone after 10 s,
// at the first mouse-down anywhere, or when the panel opens.
class MenuBarBalloonController : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kText =
      "ここに常駐しています。\nアイコンをクリックするとメニューが開き、録音を開始できます。";

  using ItemFrame = std::function<std::optional<ScreenRect>()>;
  using FittingSize = std::function<std::pair<double, double>()>;

  MenuBarBalloonController(ScreenProvider& screens, PointerSource& pointer, platform::Clock& clock,
                           QObject* parent = nullptr);
  ~MenuBarBalloonController() override;

  // The tray icon's frame, when the tray reports one; the balloon's panel and its content's
  // fitting size.
  void setStatusItem(ItemFrame frame) { statusItem_ = std::move(frame); }
  void setPanel(HudPanelHost* panel, FittingSize size) {
    panel_ = panel;
    fittingSize_ = std::move(size);
  }

  void show();
  void dismiss();
  bool isShown() const { return shown_; }
  bool monitorsInstalled() const { return monitorsInstalled_; }

  // The panel's top-left corner: centred under the item, kept 8 points inside the visible
  // frame (the right-hand limit wins), its top 12 points above the item's bottom edge.
  static ScreenPoint origin(const ScreenRect& item, const ScreenRect& visible, double width, double height);

 private:
  ScreenProvider& screens_;
  PointerSource& pointer_;
  platform::Clock& clock_;
  ItemFrame statusItem_;
  QPointer<HudPanelHost> panel_;
  FittingSize fittingSize_;
  bool shown_ = false;
  bool monitorsInstalled_ = false;
  QMetaObject::Connection pressConnection_;
  std::optional<platform::TaskHandle> dismissTask_;
};

}  // namespace ostrel
