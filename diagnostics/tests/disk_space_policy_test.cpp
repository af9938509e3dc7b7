/*
 * Pins down the free-space thresholds, the recognition of a full disk inside wrapped errors, and
 * the lookup of free space for folders that may not exist. The first two work on plain values; the
 * last queries the real file system under a temporary data home.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>

#include "capture/disk_space_policy.h"
#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

using DiskSpacePolicy::Level;

TEST(DiskSpacePolicy, LevelsAtTheExactBounds) {
  struct Case {
    std::int64_t bytes;
    Level level;
  };
  // The bounds are 2 GiB and 300 MiB, and each belongs to the milder level: 314,572,800 bytes
  // still warns. Negative readings count as critical.
  const Case cases[] = {
      {std::numeric_limits<std::int64_t>::max(), Level::ok},
      {2'147'483'648, Level::ok},
      {2'147'483'647, Level::warning},
      {314'572'800, Level::warning},
      {314'572'799, Level::critical},
      {0, Level::critical},
      {-5, Level::critical},
  };
  for (const auto& c : cases) EXPECT_EQ(DiskSpacePolicy::level(c.bytes), c.level) << c.bytes;
}

// Wraps an errno error depth times, so the original code sits at the bottom of the chain; depth 0
// leaves it bare.
platform::fs::FsError nested(int code, int depth) {
  auto error = platform::fs::FsError::fromErrno(code, "cannot write", "/x");
  for (int i = 0; i < depth; ++i) error = error.wrapping("cannot save");
  return error;
}

TEST(DiskSpacePolicy, DiskFullAtAnyDepthOfTheChain) {
  EXPECT_TRUE(DiskSpacePolicy::isDiskFull(nested(ENOSPC, 2)));
  // An exhausted quota counts as a full disk too.
  EXPECT_TRUE(DiskSpacePolicy::isDiskFull(nested(EDQUOT, 0)));
  EXPECT_FALSE(DiskSpacePolicy::isDiskFull(nested(EIO, 2)));

  platform::media::MediaError full;
  full.kind = platform::media::MediaError::Kind::writeFailed;
  full.code = ENOSPC;
  EXPECT_TRUE(DiskSpacePolicy::isDiskFull(WriterError{WriterError::Kind::appendFailed, full}));
  EXPECT_TRUE(DiskSpacePolicy::isDiskFull(WriterError{WriterError::Kind::writerFailed, full}));
  // Without an underlying media error there is no code to judge by.
  EXPECT_FALSE(DiskSpacePolicy::isDiskFull(WriterError{WriterError::Kind::appendFailed, std::nullopt}));
  // Only appends and the writer itself can report a full disk.
  EXPECT_FALSE(DiskSpacePolicy::isDiskFull(WriterError{WriterError::Kind::downmixFailed, full}));
  platform::media::MediaError other = full;
  other.code = EIO;
  EXPECT_FALSE(DiskSpacePolicy::isDiskFull(WriterError{WriterError::Kind::appendFailed, other}));
}

TEST(DiskSpacePolicy, FreeSpaceOfAMissingFolderIsThatOfTheBaseOrHome) {
  platform::testing::TemporaryDirectory home;
  platform::testing::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  auto here = DiskSpacePolicy::availableBytes(home.path());
  ASSERT_TRUE(here);
  EXPECT_GT(*here, 0);
  // Neither of the last two path components exists, so the answer has to come from elsewhere.
  EXPECT_TRUE(DiskSpacePolicy::availableBytes(home.path() / "missing" / "recordings"));
  EXPECT_TRUE(DiskSpacePolicy::recordingsVolumeAvailableBytes());
}

}  // namespace
}  // namespace ostrel
