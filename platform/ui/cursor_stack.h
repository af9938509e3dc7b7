#pragma once

namespace platform::ui {

// The application's cursor stack: a pushed cursor shows until it is popped.
class CursorStack {
 public:
  virtual ~CursorStack() = default;
  virtual void pushPointingHand() = 0;
  virtual void pop() = 0;
};

// Over Qt's override cursors; needs a QGuiApplication.
class QtCursorStack : public CursorStack {
 public:
  void pushPointingHand() override;
  void pop() override;
  static QtCursorStack& shared();
};

}  // namespace platform::ui
