#include "platform/fs/held_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/testing/support/temporary_directory.h"

namespace platform::fs {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kPrefix = "ostrel-copies-";

void touch(const stdfs::path& file) { std::ofstream(file) << "x"; }

TEST(HeldFolder, ALaunchRemovesOnlyTheFoldersNoProcessHolds) {
  testing::TemporaryDirectory dir;
  const stdfs::path parent = dir.path();
  auto made = HeldFolder::create(parent, kPrefix);
  ASSERT_TRUE(made);
  std::optional<HeldFolder> mine;
  mine.emplace(std::move(*made));
  ASSERT_TRUE(stdfs::is_directory(mine->path()));
  EXPECT_EQ(mine->path().parent_path(), parent);
  EXPECT_TRUE(mine->path().filename().string().starts_with(kPrefix));
  EXPECT_EQ(stdfs::status(mine->path()).permissions(), stdfs::perms::owner_all);
  touch(mine->path() / "copy.m4a");

  // What a process that died left: its folder and the copy in it, with nobody's lock.
  const stdfs::path dead = parent / (std::string(kPrefix) + "dead01");
  stdfs::create_directory(dead);
  touch(dead / "copy.m4a");
  // Another running process's, held as `create` holds it.
  const stdfs::path running = parent / (std::string(kPrefix) + "live01");
  stdfs::create_directory(running);
  touch(running / "copy.m4a");
  const int holder = ::open(running.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Neither a link to a folder, nor a folder of another name, nor a plain file of the prefix.
  const stdfs::path elsewhere = parent / "elsewhere";
  stdfs::create_directory(elsewhere);
  touch(elsewhere / "kept");
  stdfs::create_directory_symlink(elsewhere, parent / (std::string(kPrefix) + "link01"));
  stdfs::create_directory(parent / "other-dead01");
  touch(parent / (std::string(kPrefix) + "file01"));

  EXPECT_EQ(HeldFolder::removeUnheld(parent, kPrefix), 1);
  EXPECT_FALSE(stdfs::exists(dead));
  EXPECT_TRUE(stdfs::exists(mine->path() / "copy.m4a"));
  EXPECT_TRUE(stdfs::exists(running / "copy.m4a"));
  EXPECT_TRUE(stdfs::exists(elsewhere / "kept"));
  EXPECT_TRUE(stdfs::is_symlink(parent / (std::string(kPrefix) + "link01")));
  EXPECT_TRUE(stdfs::exists(parent / "other-dead01"));
  EXPECT_TRUE(stdfs::exists(parent / (std::string(kPrefix) + "file01")));

  // Once the other process ends, its folder goes at the next launch; this one's goes with it.
  ::close(holder);
  EXPECT_EQ(HeldFolder::removeUnheld(parent, kPrefix), 1);
  EXPECT_FALSE(stdfs::exists(running));
  const stdfs::path minePath = mine->path();
  mine.reset();
  EXPECT_FALSE(stdfs::exists(minePath));
  EXPECT_TRUE(stdfs::exists(elsewhere / "kept"));
}

TEST(HeldFolder, FoldersMadeBesideASweepAreNeverRemovedUnderTheirMaker) {
  testing::TemporaryDirectory dir;
  std::atomic<bool> making{true};
  std::thread sweeping([&] {
    while (making) HeldFolder::removeUnheld(dir.path(), kPrefix);
  });
  int lost = 0;
  for (int n = 0; n < 500; ++n) {
    auto made = HeldFolder::create(dir.path(), kPrefix);
    if (!made) {
      ++lost;
      continue;
    }
    std::ofstream written(made->path() / "copy.m4a");
    lost += !(written << "x") || !stdfs::exists(made->path() / "copy.m4a");
  }
  making = false;
  sweeping.join();
  EXPECT_EQ(lost, 0);
  EXPECT_TRUE(stdfs::is_empty(dir.path()));
}

}  // namespace
}  // namespace platform::fs
