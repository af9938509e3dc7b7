#include <gtest/gtest.h>

#include <QGuiApplication>

// Tests that render text need a GUI application (offscreen) for their fonts.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
