#include "app/quit_confirmation_dialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace ostrel {

bool QuitConfirmationDialog::confirmStopAndQuit() {
  QMessageBox box;
  // Without a title of its own the desktop names the box after the program's class.
  box.setWindowTitle(QString::fromUtf8(kTitle));
  box.setIcon(QMessageBox::NoIcon);
  box.setText(QString::fromUtf8(kMessage));
  box.setInformativeText(QString::fromUtf8(kInformative));
  // The box sizes itself from its short first line and wrapped the question after
  // 「保存してから」: the question keeps its one line.
  if (auto* question = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) question->setWordWrap(false);
  QPushButton* confirm = box.addButton(QString::fromUtf8(kConfirm), QMessageBox::AcceptRole);
  box.addButton(QString::fromUtf8(kCancel), QMessageBox::RejectRole);
  box.setDefaultButton(confirm);
  open_ = &box;
  box.exec();
  open_ = nullptr;
  return box.clickedButton() == confirm;
}

void QuitConfirmationDialog::dismiss() {
  if (open_) open_->reject();
}

}  // namespace ostrel
