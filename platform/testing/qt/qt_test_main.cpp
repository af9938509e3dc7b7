#include <gtest/gtest.h>

#include <QCoreApplication>

#include "platform/core/thread_settings.h"

// Test binaries that use Qt run their tests on the main thread of a Qt application.
int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
