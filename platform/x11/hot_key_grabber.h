#pragma once

#include <QObject>

#include <memory>

namespace platform::x11 {

// One global key combination grabbed on the root window, on a display connection of the
// layer's own (independent of Qt's platform plugin). Presses arrive as `pressed` on the
// main thread.
class HotKeyGrabber : public QObject {
  Q_OBJECT

 public:
  // Super+Shift+J: Ctrl+Shift+J is the browser's console shortcut.
  static constexpr unsigned kKeySymJ = 0x006a;

  explicit HotKeyGrabber(QObject* parent = nullptr);
  ~HotKeyGrabber() override;

  // Grabs Super+Shift+<keysym> four times (with and without NumLock and CapsLock). False
  // when there is no display, the key has no code, or another client holds the
  // combination (BadAccess); nothing stays grabbed then.
  bool grab(unsigned keysym = kKeySymJ);
  void ungrab();
  bool isGrabbed() const;
  // The X error of the last refused grab (10 is BadAccess), 0 otherwise.
  int lastErrorCode() const;

 Q_SIGNALS:
  void pressed();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::x11
