#pragma once

#include <QPointer>

#include "app/app_delegate.h"

class QMessageBox;

namespace ostrel {

// The modal question before a running recording is stopped for a quit.
class QuitConfirmationDialog : public QuitConfirmation {
 public:
  static constexpr const char* kTitle = "ostrel レコーダーを終了";

  bool confirmStopAndQuit() override;
  void dismiss() override;

 private:
  QPointer<QMessageBox> open_;
};

}  // namespace ostrel
