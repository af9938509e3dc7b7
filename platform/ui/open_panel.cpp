#include "platform/ui/open_panel.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/ui/file_dialog_place.h"

namespace platform::ui {

namespace {

// Whether the dialog can hold the name: Qt keeps file names as text, so bytes that are not
// UTF-8 do not come back as they were (its list leaves such a file out), and its one-line
// name field turns a line break into a space.
bool dialogHolds(const std::string& name) {
  if (name.find_first_of("\n\r") != std::string::npos) return false;
  return QFile::encodeName(QFile::decodeName(QByteArray::fromStdString(name))).toStdString() == name;
}

bool hasExtension(const std::filesystem::path& file, const std::vector<std::string>& extensions) {
  std::string extension = file.extension().string();
  if (extension.empty()) return extensions.empty();
  extension.erase(0, 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  return extensions.empty() || std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// The files of the filter in `folder` that the dialog could not offer.
std::vector<std::filesystem::path> unlistedIn(const std::filesystem::path& folder, const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> unlisted;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') || dialogHolds(name) || !hasExtension(it->path(), extensions)) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) unlisted.push_back(it->path());
  }
  std::sort(unlisted.begin(), unlisted.end());
  return unlisted;
}

class FileDialogOpenPanel final : public OpenPanel {
 public:
  QCoro::Task<OpenPanelAnswer> present(OpenPanelOptions options) override {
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
    if (!dialog) co_return OpenPanelAnswer{};
    // The dialog answers with local paths, so no URL text is ever taken apart here.
    const QStringList files = dialog->selectedFiles();
    OpenPanelAnswer answer;
    if (!options.choosesFolders) {
      answer.unlisted =
          unlistedIn(QFile::encodeName(dialog->directory().absolutePath()).toStdString(), options.allowedExtensions);
    }
    dialog->deleteLater();
    if (code != QDialog::Accepted) co_return answer;
    for (const QString& file : files) answer.chosen.emplace_back(QFile::encodeName(file).toStdString());
    if (!answer.chosen.empty()) FileDialogPlace::remember(answer.chosen.front());
    co_return answer;
  }
};

}  // namespace

std::shared_ptr<OpenPanel> OpenPanel::system() { return std::make_shared<FileDialogOpenPanel>(); }

QCoro::Task<OpenPanelAnswer> ScriptedOpenPanel::present(OpenPanelOptions options) {
  presented.push_back(std::move(options));
  co_return answer;
}

}  // namespace platform::ui
