#pragma once

#include <QString>

#include <optional>

class QClipboard;

namespace platform::ui {

// The general pasteboard: the X clipboard. An item is plain text, with HTML beside it
// where given. On X11 the content vanishes at exit unless a clipboard manager runs.
class Pasteboard {
 public:
  // The application's clipboard; a QGuiApplication must exist.
  Pasteboard();
  explicit Pasteboard(QClipboard* clipboard) : clipboard_(clipboard) {}

  void clearContents();
  // Replaces the contents with exactly one item.
  void writeItem(const std::optional<QString>& html, const QString& plain);

  // What is there now, for readers and tests.
  QString plainText() const;
  std::optional<QString> html() const;
  bool hasContents() const;

 private:
  QClipboard* clipboard_;
};

}  // namespace platform::ui
