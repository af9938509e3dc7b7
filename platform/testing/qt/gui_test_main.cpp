#include <gtest/gtest.h>

#include <QApplication>

#include "platform/core/thread_settings.h"

// Tests of windows and the tray need a widgets application (offscreen unless a test
// display is given).
int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
