#pragma once

#include "app/app_delegate.h"

namespace ostrel {

// The modal question before a running recording is stopped for a quit.
class QuitConfirmationDialog : public QuitConfirmation {
 public:
  bool confirmStopAndQuit() override;
};

}  // namespace ostrel
