/*
 * Maps the stack onto Qt's application-wide override cursors, so a push needs one matching pop to
 * bring the earlier cursor back.
 */
#include "platform/ui/cursor_stack.h"

#include <QCursor>
#include <QGuiApplication>

namespace platform::ui {

void QtCursorStack::pushPointingHand() { QGuiApplication::setOverrideCursor(QCursor(Qt::PointingHandCursor)); }

void QtCursorStack::pop() { QGuiApplication::restoreOverrideCursor(); }

QtCursorStack& QtCursorStack::shared() {
  static QtCursorStack stack;
  return stack;
}

}  // namespace platform::ui
