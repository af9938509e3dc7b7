#include "platform/ui/open_panel.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorosignal.h>

#include "platform/ui/file_dialog_place.h"

namespace platform::ui {

namespace {

class FileDialogOpenPanel final : public OpenPanel {
 public:
  QCoro::Task<std::vector<std::filesystem::path>> present(OpenPanelOptions options) override {
    QWidget* parent = QApplication::activeWindow();
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(options.choosesFolders ? QFileDialog::Directory
                        : options.allowsMultipleSelection ? QFileDialog::ExistingFiles
                                                          : QFileDialog::ExistingFile);
    if (parent != nullptr) dialog->setWindowModality(Qt::WindowModal);
    QStringList patterns;
    for (const auto& extension : options.allowedExtensions) patterns << "*." + QString::fromStdString(extension);
    if (!patterns.isEmpty()) {
      dialog->setNameFilter(QString::fromStdString(options.contentTypeName) + " (" + patterns.join(' ') + ")");
    }
    FileDialogPlace::prepare(*dialog);
    dialog->open();
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const int code = co_await finished;
    if (!dialog) co_return std::vector<std::filesystem::path>{};
    // The dialog answers with local paths, so no URL text is ever taken apart here.
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    std::vector<std::filesystem::path> chosen;
    if (code != QDialog::Accepted) co_return chosen;
    for (const QString& file : files) chosen.emplace_back(file.toStdString());
    if (!chosen.empty()) FileDialogPlace::remember(chosen.front());
    co_return chosen;
  }
};

}  // namespace

std::shared_ptr<OpenPanel> OpenPanel::system() { return std::make_shared<FileDialogOpenPanel>(); }

QCoro::Task<std::vector<std::filesystem::path>> ScriptedOpenPanel::present(OpenPanelOptions options) {
  presented.push_back(std::move(options));
  co_return answer;
}

}  // namespace platform::ui
