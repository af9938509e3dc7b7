/*
 * Checks how a PlatformException thrown inside a callable turns into an Error, both through the
 * out-parameter of catchException and through the result of catchPlatformException. The cases
 * cover full and missing details, a null error pointer, a normal return and an exception of
 * another type.
 */
#include "platform/core/platform_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace platform {
namespace {

TEST(PlatformExceptionCatcher, BridgesNameReasonAndCallStack) {
  Error error;
  bool ok = PlatformExceptionCatcher::catchException(
      [] { throw PlatformException::withCallStack("com.example.tap", "tap already installed"); },
      &error);
  // The checks below read what a caught exception stores, so a true result ends the test here.
  ASSERT_FALSE(ok);
  EXPECT_EQ(error.domain, "OstrelRecorder.PlatformException");
  EXPECT_EQ(error.code, 0);
  EXPECT_EQ(error.description, "com.example.tap: tap already installed");
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(error.userInfoString("ExceptionName"), nullptr);
  EXPECT_EQ(*error.userInfoString("ExceptionName"), "com.example.tap");
  ASSERT_NE(error.userInfoString("ExceptionReason"), nullptr);
  EXPECT_EQ(*error.userInfoString("ExceptionReason"), "tap already installed");
  ASSERT_NE(error.userInfoStrings("ExceptionCallStackSymbols"), nullptr);
  EXPECT_FALSE(error.userInfoStrings("ExceptionCallStackSymbols")->empty());
}

TEST(PlatformExceptionCatcher, MissingReasonAndStackLeaveTheirKeysOut) {
  Error error;
  ASSERT_FALSE(PlatformExceptionCatcher::catchException(
      [] { throw PlatformException("Engine", std::nullopt); }, &error));
  EXPECT_EQ(error.description, "Engine: (no reason)");
  EXPECT_EQ(error.userInfo.count("ExceptionReason"), 0u);
  EXPECT_EQ(error.userInfo.count("ExceptionCallStackSymbols"), 0u);
  // One entry remains once both optional keys are absent, which also rules out an extra key under
  // another name.
  EXPECT_EQ(error.userInfo.size(), 1u);
}

TEST(PlatformExceptionCatcher, WithoutAPlaceForTheErrorReturnsFalse) {
  int ran = 0;
  EXPECT_FALSE(PlatformExceptionCatcher::catchException(
      [&] { ++ran; throw PlatformException("X", "y"); }, nullptr));
  // The counter shows that the callable did run, so false comes from the caught throw and not from
  // turning down the null pointer up front.
  EXPECT_EQ(ran, 1);
}

TEST(PlatformExceptionCatcher, NormalReturnStoresNothing) {
  Error error;
  // A marker that a write to the description would replace.
  error.description = "untouched";
  EXPECT_TRUE(PlatformExceptionCatcher::catchException([] {}, &error));
  EXPECT_EQ(error.description, "untouched");
}

TEST(PlatformExceptionCatcher, OtherExceptionsPassThrough) {
  Error error;
  EXPECT_THROW(PlatformExceptionCatcher::catchException(
                   [] { throw std::runtime_error("not ours"); }, &error),
               std::runtime_error);
}

TEST(CatchPlatformException, FailsWithTheBridgedError) {
  auto failed = catchPlatformException([] { throw PlatformException("Node", "not attached"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description, "Node: not attached");
  EXPECT_EQ(failed.error().domain, kPlatformExceptionDomain);

  int state = 0;
  auto ok = catchPlatformException([&] { state = 7; });
  EXPECT_TRUE(ok);
  EXPECT_EQ(state, 7);
}

}  // namespace
}  // namespace platform
