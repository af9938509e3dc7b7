#include "app/quit_confirmation_dialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace ostrel {

bool QuitConfirmationDialog::confirmStopAndQuit() {
  QMessageBox box;
  box.setIcon(QMessageBox::NoIcon);
  box.setText(QString::fromUtf8(kMessage));
  box.setInformativeText(QString::fromUtf8(kInformative));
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
