#include "transcription/models/hub_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "platform/testing/support/temporary_directory.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A pipe in the place of a ref or a blob is refused at once: opening it to read would wait for a
// writer and hold the install's thread.
TEST(HubCache, APipeInAFilesPlaceIsRefusedWithoutWaiting) {
  platform::testing::TemporaryDirectory dir;
  const std::string repository = "openai/whisper-tiny";
  const std::string revision(40, 'a');
  const std::string blob(64, 'b');
  const fs::path folder = dir.path() / HubCache::folderName(repository);
  fs::create_directories(folder / "refs");
  fs::create_directories(folder / "blobs");
  fs::create_directories(folder / "snapshots" / revision);
  fs::create_symlink("../../blobs/" + blob, folder / "snapshots" / revision / "config.json");
  const HubCache cache(dir.path());
  struct Case {
    const char* what;
    fs::path pipe;
    std::function<bool()> found;
  };
  const std::vector<Case> cases{
      {"refs/main", folder / "refs" / "main", [&] { return cache.revisionOf(repository).has_value(); }},
      {"a snapshot's blob", folder / "blobs" / blob,
       [&] { return cache.find(repository, revision, {"config.json", 0, {}, {}}).has_value(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mkfifo(c.pipe.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, c.found);
    if (reading.wait_for(5s) != std::future_status::ready) {
      // Let the blocked open go, so that the test ends.
      const int writer = ::open(c.pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read waited on the pipe";
    }
    EXPECT_FALSE(reading.get());
  }
}

// A blob's lock is the one the hub's own clients take, where they take it: held by another
// descriptor (theirs, or a second download of this process) it is busy until let go, and a link
// in its place is neither followed nor written through.
TEST(HubCache, ABlobsLockIsTheHubClientsFlockAndALinkInItsPlaceIsRefused) {
  platform::testing::TemporaryDirectory dir;
  const std::string repository = "openai/whisper-tiny";
  const std::string blob(64, 'c');
  const HubCache cache(dir.path());
  const fs::path lockFile = dir.path() / ".locks" / HubCache::folderName(repository) / (blob + ".lock");

  auto first = cache.lockBlob(repository, blob);
  ASSERT_TRUE(first.hasValue());
  std::optional<platform::fs::FileDescriptor> held(std::move(first).value());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));
  // As the hub's client tries it: an flock of the same file, without waiting.
  const int theirs = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(theirs, 0);
  EXPECT_NE(::flock(theirs, LOCK_EX | LOCK_NB), 0);
  auto second = cache.lockBlob(repository, blob);
  ASSERT_FALSE(second.hasValue());
  EXPECT_EQ(second.error(), HubCache::LockRefusal::busy);
  held.reset();
  EXPECT_EQ(::flock(theirs, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(cache.lockBlob(repository, blob).error(), HubCache::LockRefusal::busy);
  ::close(theirs);
  EXPECT_TRUE(cache.lockBlob(repository, blob).hasValue());

  const fs::path outside = dir.path() / "outside";
  { std::ofstream(outside) << "kept"; }
  fs::remove(lockFile);
  fs::create_symlink(outside, lockFile);
  const auto linked = cache.lockBlob(repository, blob);
  ASSERT_FALSE(linked.hasValue());
  EXPECT_EQ(linked.error(), HubCache::LockRefusal::unavailable);
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
  EXPECT_FALSE(cache.lockBlob("../elsewhere", blob).hasValue());
  EXPECT_FALSE(cache.lockBlob(repository, "not-a-digest").hasValue());
}

}  // namespace
}  // namespace ostrel
