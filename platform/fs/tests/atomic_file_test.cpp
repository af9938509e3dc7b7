#include "platform/fs/atomic_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/fs/file_info.h"
#include "platform/testing/support/temporary_directory.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

size_t entryCount(const stdfs::path& folder) {
  return static_cast<size_t>(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()));
}

TEST(AtomicFile, WritesReplacesAndLeavesNoTemporaryFiles) {
  testing::TemporaryDirectory dir;
  auto path = dir.path() / "meta.json";
  ASSERT_TRUE(AtomicFile::write(path, "one"));
  ASSERT_TRUE(AtomicFile::write(path, "two, longer"));
  EXPECT_EQ(*AtomicFile::read(path), "two, longer");
  EXPECT_EQ(entryCount(dir.path()), 1u);
  ASSERT_TRUE(AtomicFile::writeUnflushed(path, "three"));
  EXPECT_EQ(*AtomicFile::read(path), "three");
  EXPECT_EQ(entryCount(dir.path()), 1u);
  EXPECT_FALSE(AtomicFile::writeUnflushed(dir.path() / "no" / "file", "x"));
}

TEST(AtomicFile, WriteIfChangedKeepsTheModificationDate) {
  testing::TemporaryDirectory dir;
  auto path = dir.path() / "meta.json";
  ASSERT_TRUE(AtomicFile::write(path, "same"));
  ASSERT_TRUE(AtomicFile::setModificationTime(path, 1700000000.123456789));
  auto unchanged = AtomicFile::writeIfChanged(path, "same");
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
  EXPECT_NEAR(FileInfo::of(path)->modificationTime, 1700000000.123456789, 1e-6);

  auto changed = AtomicFile::writeIfChanged(path, "different");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(*AtomicFile::read(path), "different");
}

TEST(AtomicFile, AFailedWriteLeavesTheOldContent) {
  testing::TemporaryDirectory dir;
  // A folder in the target's place makes the final rename fail.
  auto target = dir.path() / "occupied";
  stdfs::create_directory(target);
  stdfs::create_directory(target / "child");
  auto result = AtomicFile::write(target, "new");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().code, 0);
  EXPECT_TRUE(stdfs::is_directory(target / "child"));
  EXPECT_EQ(entryCount(dir.path()), 1u);

  auto missingFolder = AtomicFile::write(dir.path() / "no" / "such" / "file", "x");
  ASSERT_FALSE(missingFolder);
  EXPECT_EQ(missingFolder.error().code, ENOENT);
  EXPECT_FALSE(AtomicFile::read(dir.path() / "absent"));
}

TEST(FsError, DiskFullIsFoundAnywhereInTheChain) {
  auto inner = FsError::fromErrno(ENOSPC, "cannot write", "/x");
  EXPECT_TRUE(inner.isDiskFull());
  EXPECT_TRUE(inner.wrapping("export failed").wrapping("outer").isDiskFull());
  EXPECT_TRUE(FsError::fromErrno(EDQUOT, "w", "/x").isDiskFull());
  EXPECT_FALSE(FsError::fromErrno(EACCES, "w", "/x").wrapping("outer").isDiskFull());
}

TEST(FileInfo, ReportsLinksSizesAndIdentity) {
  testing::TemporaryDirectory dir;
  auto file = dir.path() / "a.m4a";
  ASSERT_TRUE(AtomicFile::write(file, std::string(10000, 'x')));
  stdfs::create_symlink(file, dir.path() / "link");
  stdfs::create_hard_link(file, dir.path() / "hard");

  auto info = *FileInfo::of(file);
  EXPECT_TRUE(info.exists && info.isRegularFile);
  EXPECT_EQ(info.size, 10000u);
  EXPECT_GE(info.allocatedSize, 8192u);
  EXPECT_EQ(info.linkCount, 2u);
  EXPECT_EQ(FileInfo::of(dir.path() / "hard")->identity, info.identity);
  EXPECT_TRUE(FileInfo::of(dir.path() / "link")->isSymbolicLink);
  EXPECT_FALSE(FileInfo::of(dir.path() / "missing")->exists);
  EXPECT_TRUE(FileInfo::of(dir.path() / ".hidden")->isHidden);
  EXPECT_GT(*importantUsageBytes(dir.path()), 0u);
}

}  // namespace
}  // namespace platform::fs
