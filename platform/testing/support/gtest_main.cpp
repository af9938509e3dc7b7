#include <gtest/gtest.h>

#include "platform/core/thread_settings.h"

// The tests run with the thread settings the recorder sets for itself.
int main(int argc, char** argv) {
  platform::useProcessThreadSettings();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
