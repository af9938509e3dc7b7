#include <gtest/gtest.h>

#include <QGuiApplication>

#include "platform/core/thread_settings.h"

// Tests that render text need a GUI application (offscreen) for their fonts.
int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
