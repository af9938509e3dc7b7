#pragma once

#include <QQuickItem>
#include <QString>

namespace ostrel::testing {

// The first item named `name` below `root`, searched through visual children: a repeated
// item has a visual parent only.
inline QQuickItem* findVisualChild(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) return child;
    if (QQuickItem* found = findVisualChild(child, name)) return found;
  }
  return nullptr;
}

// The first item named `name` below `root` that is visible: of a repeated item, the one shown.
inline QQuickItem* findVisibleChild(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name && child->isVisible()) return child;
    if (QQuickItem* found = findVisibleChild(child, name)) return found;
  }
  return nullptr;
}

}  // namespace ostrel::testing
