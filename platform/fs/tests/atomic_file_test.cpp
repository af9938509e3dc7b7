/*
 * Runs the file reads and writes, the link guards, the stale-file sweep, the error chain and the
 * file attributes, mostly against a real file system. Each test that touches files works in a
 * TemporaryDirectory of its own, so none depends on another's files. Entry counts show whether a
 * temporary file was left behind, since hidden names are counted too. The sweep test adds a second
 * thread so that writes and removals overlap.
 */
#include "platform/fs/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/fs/confined_open.h"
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
  // Doubles near 1.7e9 lie about 2.4e-7 apart, so the time cannot come back exact to the
  // nanosecond; 1e-6 leaves room for that rounding.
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
  // The temporary file was already filled and closed when renameat refused to put a file over a
  // folder; discard then removed it, so the occupied folder is the one entry.
  EXPECT_EQ(entryCount(dir.path()), 1u);

  auto missingFolder = AtomicFile::write(dir.path() / "no" / "such" / "file", "x");
  ASSERT_FALSE(missingFolder);
  EXPECT_EQ(missingFolder.error().code, ENOENT);
  EXPECT_FALSE(AtomicFile::read(dir.path() / "absent"));
}

TEST(AtomicFile, WithoutFollowingLinksALinkedFileOrFolderIsNeitherReadNorWrittenThrough) {
  testing::TemporaryDirectory dir;
  const auto outside = dir.path() / "outside";
  stdfs::create_directory(outside);
  ASSERT_TRUE(AtomicFile::write(outside / "meta.json", "outside"));
  const auto inside = dir.path() / "inside";
  stdfs::create_directory(inside);
  stdfs::create_symlink(outside / "meta.json", inside / "meta.json");
  stdfs::create_symlink(outside, dir.path() / "linked");
  const AtomicFile::Access noLinks{.followLinks = false};

  // In the first path the link is the file's own name, in the second the folder that holds it, so
  // the first fails in openFile's last openat and the second already in openFolderOf.
  for (const auto& path : {inside / "meta.json", dir.path() / "linked" / "meta.json"}) {
    SCOPED_TRACE(path.string());
    const auto read = AtomicFile::read(path, noLinks);
    ASSERT_FALSE(read);
    // A linked file gives ELOOP; a linked folder, opened as a folder without following, ENOTDIR.
    EXPECT_TRUE(read.error().code == ELOOP || read.error().code == ENOTDIR) << read.error().code;
    EXPECT_EQ(*AtomicFile::read(path), "outside") << "followed as before by default";
  }
  EXPECT_FALSE(AtomicFile::write(dir.path() / "linked" / "meta.json", "new", noLinks));
  // The guarded read fails at the linked folder, which writeIfChanged takes as nothing to compare
  // with; it goes on to write, and that fails at the same folder.
  EXPECT_FALSE(AtomicFile::writeIfChanged(dir.path() / "linked" / "other.json", "new", noLinks));
  // A link at the file's own name is replaced, never written through.
  ASSERT_TRUE(AtomicFile::writeIfChanged(inside / "meta.json", "inside", noLinks));
  EXPECT_FALSE(stdfs::is_symlink(inside / "meta.json"));
  EXPECT_EQ(*AtomicFile::read(inside / "meta.json", noLinks), "inside");
  EXPECT_EQ(*AtomicFile::read(outside / "meta.json"), "outside");
  EXPECT_EQ(entryCount(outside), 1u);
}

// Within a store's own folder no link is followed at any depth, also where the folder that
// holds the file is reached through one; the store's folder itself may be a link.
TEST(AtomicFile, WithinAFolderNoLinkBelowItIsFollowedAtAnyStep) {
  testing::TemporaryDirectory dir;
  const auto outside = dir.path() / "outside";
  stdfs::create_directories(outside / "recording");
  ASSERT_TRUE(AtomicFile::write(outside / "recording" / "meta.json", "outside"));
  const auto real = dir.path() / "real-base";
  stdfs::create_directories(real / "recordings" / "own");
  ASSERT_TRUE(AtomicFile::write(real / "recordings" / "own" / "meta.json", "own"));
  // The store is named through a link, which openConfined follows when it opens the root; the
  // links made next lie below that root and are refused.
  stdfs::create_directory_symlink(real, dir.path() / "base");
  const auto base = dir.path() / "base";
  stdfs::create_directory_symlink(outside, base / "linked-recordings");
  stdfs::create_directory_symlink(outside / "recording", base / "recordings" / "linked");
  stdfs::create_symlink(outside / "recording" / "meta.json", base / "recordings" / "own" / "linked.json");
  // followLinks has to be false as well: while it is true, openFile and openFolderOf open the path
  // plainly and never look at within.
  const AtomicFile::Access within{.followLinks = false, .within = base};

  struct Case {
    stdfs::path path;
    int error;  // 0: read
  };
  // The path with two ".." parts normalizes to outside/recording/meta.json beside base. Relative
  // to base that begins with "..", so it is refused with EXDEV before anything is opened.
  for (const Case& c : {Case{base / "recordings" / "own" / "meta.json", 0},
                        Case{base / "linked-recordings" / "recording" / "meta.json", ELOOP},
                        Case{base / "recordings" / "linked" / "meta.json", ELOOP},
                        Case{base / "recordings" / "own" / "linked.json", ELOOP},
                        Case{base / "recordings" / ".." / ".." / "outside" / "recording" / "meta.json", EXDEV},
                        Case{outside / "recording" / "meta.json", EXDEV}}) {
    SCOPED_TRACE(c.path.string());
    const auto read = AtomicFile::read(c.path, within);
    EXPECT_EQ(read ? 0 : read.error().code, c.error);
    const FileDescriptor opened = openConfined(base, c.path, O_RDONLY);
    // errno still holds the reason here, because the descriptors closed on the way out of
    // openConfined restore it.
    EXPECT_EQ(opened ? 0 : errno, c.error);
  }
  EXPECT_FALSE(AtomicFile::write(base / "linked-recordings" / "recording" / "meta.json", "new", within));
  ASSERT_TRUE(AtomicFile::write(base / "recordings" / "own" / "meta.json", "new", within));
  EXPECT_EQ(*AtomicFile::read(real / "recordings" / "own" / "meta.json"), "new");
  EXPECT_EQ(*AtomicFile::read(outside / "recording" / "meta.json"), "outside");
  EXPECT_EQ(entryCount(outside / "recording"), 1u);
}

TEST(AtomicFile, AFileLargerThanItsKindIsNotRead) {
  testing::TemporaryDirectory dir;
  const auto path = dir.path() / "meta.json";
  ASSERT_TRUE(AtomicFile::write(path, std::string(100, 'x')));
  // The limit is inclusive: 100 bytes pass at 100 and fail at 99, where the size from fstat is
  // compared before anything is read.
  EXPECT_EQ(AtomicFile::read(path, {.maxBytes = 100})->size(), 100u);
  const auto tooLarge = AtomicFile::read(path, {.maxBytes = 99});
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().code, EFBIG);
}

TEST(AtomicFile, ATemporaryFileIsRemovedOnlyOnceNoWriteHoldsIt) {
  testing::TemporaryDirectory dir;
  const auto folder = dir.path();
  ASSERT_TRUE(AtomicFile::write(folder / "meta.json", "kept"));
  const std::string stale = ".meta.json.tmp-Ab3xYz";
  const std::string held = ".recording-breadcrumb.json.tmp-q1W2e3";
  const std::string linked = ".summary.json.tmp-Zz9Zz9";
  // "toolong" has seven characters, so the five before the last six read "tmp-t" instead of
  // ".tmp-", and isTemporaryName refuses the name.
  const std::string otherName = ".meta.json.tmp-toolong";
  // These are final names to write, whose own lock is gone once it returns, so the files start out
  // unheld.
  for (const std::string& name : {stale, held, otherName}) ASSERT_TRUE(AtomicFile::write(folder / name, name));
  stdfs::create_symlink(folder / "meta.json", folder / linked);
  // A write under way holds its temporary file.
  const int holder = ::open((folder / held).c_str(), O_RDONLY | O_CLOEXEC);
  // flock belongs to the open file description, so this lock conflicts with the one the sweep
  // tries on its own descriptor, although both are in one process.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  // Only the stale file goes: the held one is locked, the link is refused by O_NOFOLLOW and the
  // last name does not match.
  EXPECT_EQ(AtomicFile::removeStaleTemporaries(folder), 1);
  EXPECT_FALSE(stdfs::exists(folder / stale));
  EXPECT_TRUE(stdfs::exists(folder / held));
  EXPECT_TRUE(stdfs::is_symlink(folder / linked));
  EXPECT_TRUE(stdfs::exists(folder / otherName));
  EXPECT_EQ(*AtomicFile::read(folder / "meta.json"), "kept");
  ::close(holder);
  EXPECT_EQ(AtomicFile::removeStaleTemporaries(folder), 1);
  EXPECT_FALSE(stdfs::exists(folder / held));

  // Writes side by side with the removal never lose their temporary file.
  std::atomic<bool> writing{true};
  std::thread cleaner([&] {
    while (writing) AtomicFile::removeStaleTemporaries(folder);
  });
  int failed = 0;
  // The sweep may remove a temporary file between its creation and its lock; replace then sees
  // that the name is lost and tries another, so no write is expected to fail.
  for (int n = 0; n < 3000; ++n) failed += !AtomicFile::writeUnflushed(folder / "meta.json", std::to_string(n));
  // The cleaner loops until it reads false, so this has to come before the join, which would
  // otherwise never return.
  writing = false;
  cleaner.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(*AtomicFile::read(folder / "meta.json"), "2999");
}

TEST(FsError, DiskFullIsFoundAnywhereInTheChain) {
  auto inner = FsError::fromErrno(ENOSPC, "cannot write", "/x");
  EXPECT_TRUE(inner.isDiskFull());
  // Both wrappers carry code 0, so ENOSPC is found two steps down the chain.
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
  // The hard link is a second name for the same inode, which is why its identity matches too; the
  // symbolic link has an inode of its own and adds nothing to the count.
  EXPECT_EQ(info.linkCount, 2u);
  EXPECT_EQ(FileInfo::of(dir.path() / "hard")->identity, info.identity);
  EXPECT_TRUE(FileInfo::of(dir.path() / "link")->isSymbolicLink);
  EXPECT_FALSE(FileInfo::of(dir.path() / "missing")->exists);
  // This file does not exist either: isHidden is set from the name before statx is called.
  EXPECT_TRUE(FileInfo::of(dir.path() / ".hidden")->isHidden);
  EXPECT_GT(*importantUsageBytes(dir.path()), 0u);
}

}  // namespace
}  // namespace platform::fs
