#pragma once

#include <QObject>

#include "platform/clock/clock.h"

#include <memory>
#include <optional>

namespace platform::x11 {

// The global pointer, polled on a display connection of the layer's own while a panel
// needs it: positions in root-window pixels, and the edges of the left and right buttons
// going down anywhere on the desktop. A failed query (no X server, connection lost) stops
// the polling and is logged once.
class PointerPoller : public QObject {
  Q_OBJECT

 public:
  struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
  };

  static constexpr int kIntervalMs = 33;

  explicit PointerPoller(Clock& clock, QObject* parent = nullptr);
  ~PointerPoller() override;

  void start();
  void stop();
  bool isPolling() const;
  // Polls once now; none when the pointer cannot be queried.
  std::optional<Position> query();
  std::optional<Position> lastPosition() const;

 Q_SIGNALS:
  void moved(int x, int y);
  void pressed();

 private:
  bool poll();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Keeps a window on every desktop (_NET_WM_STATE_STICKY, _NET_WM_DESKTOP 0xFFFFFFFF) and
// above others; false without an X display.
bool makeSticky(unsigned long windowID);

}  // namespace platform::x11
