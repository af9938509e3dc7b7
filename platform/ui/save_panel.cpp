/*
 * Shows a Qt save dialog from a coroutine: present() sets it up, opens it without blocking,
 * suspends until it finishes and returns the path or nothing. FileDialogPlace supplies the
 * starting folder and is told of an accepted path. The scripted panel records its options and
 * answers without a dialog.
 */
#include "platform/ui/save_panel.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorosignal.h>

#include "platform/ui/file_dialog_place.h"

namespace platform::ui {

namespace {

class FileDialogSavePanel final : public SavePanel {
 public:
  QCoro::Task<std::optional<std::filesystem::path>> present(SavePanelOptions options) override {
    QWidget* parent = QApplication::activeWindow();
    // The dialog may be destroyed with its parent window during the wait; the pointer then turns
    // null, which is checked after co_await.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    // The selection is read after the dialog has closed, so closing must not delete it;
    // deleteLater() does.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (parent != nullptr) dialog->setWindowModality(Qt::WindowModal);
    QStringList patterns;
    for (const auto& extension : options.allowedExtensions) patterns << "*." + QString::fromStdString(extension);
    if (!patterns.isEmpty()) {
      dialog->setNameFilter(QString::fromStdString(options.contentTypeName) + " (" + patterns.join(' ') + ")");
      // With zip first in the list, a typed "notes" comes back as notes.zip.
      dialog->setDefaultSuffix(QString::fromStdString(options.allowedExtensions.front()));
    }
    if (!options.canCreateDirectories) dialog->setOption(QFileDialog::ReadOnly, true);
    FileDialogPlace::prepare(*dialog);
    dialog->selectFile(QString::fromStdString(options.suggestedFileName));
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const int code = co_await finished;
    if (!dialog) co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (code != QDialog::Accepted || files.isEmpty()) co_return std::nullopt;
    const std::filesystem::path chosen = files.front().toStdString();
    FileDialogPlace::remember(chosen);
    co_return chosen;
  }
};

}  // namespace

std::shared_ptr<SavePanel> SavePanel::system() { return std::make_shared<FileDialogSavePanel>(); }

QCoro::Task<std::optional<std::filesystem::path>> ScriptedSavePanel::present(SavePanelOptions options) {
  presented.push_back(std::move(options));
  co_return answer;
}

}  // namespace platform::ui
