/*
 * Reads and writes the clipboard through a borrowed QClipboard pointer and caches nothing, so a
 * read shows what is there at that moment, whichever program put it there.
 */
#include "platform/ui/pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace platform::ui {

Pasteboard::Pasteboard() : clipboard_(QGuiApplication::clipboard()) {}

void Pasteboard::clearContents() { clipboard_->clear(QClipboard::Clipboard); }

void Pasteboard::writeItem(const std::optional<QString>& html, const QString& plain) {
  // The clipboard takes ownership in setMimeData(), so this is not deleted here.
  auto* data = new QMimeData;
  if (html) data->setHtml(*html);
  data->setText(plain);
  clipboard_->setMimeData(data, QClipboard::Clipboard);
}

QString Pasteboard::plainText() const {
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  return data && data->hasText() ? data->text() : QString();
}

std::optional<QString> Pasteboard::html() const {
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  if (!data || !data->hasHtml()) return std::nullopt;
  return data->html();
}

bool Pasteboard::hasContents() const {
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  // Looks at formats rather than text, so an image alone counts too.
  return data && !data->formats().isEmpty();
}

}  // namespace platform::ui
